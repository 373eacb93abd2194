-- The cluster whose nodes the tests kill.

SET NAMES utf8mb4;

CREATE USER cluster_reader@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('cluster-secret');

CREATE DATABASE cluster_cards CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE cluster_cards.CardPrinting (id INT PRIMARY KEY, Name VARCHAR(64) NOT NULL);
INSERT INTO cluster_cards.CardPrinting VALUES (1, 'Lightning Bolt'), (2, 'Counterspell');

-- Five million names made while they are sent: a listing long enough to be cut in the middle,
-- with nothing to store or replicate.
CREATE DATABASE cluster_large CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE VIEW cluster_large.CardPrinting AS
  SELECT CONCAT('Generated Card ', LPAD(seq, 7, '0')) AS Name FROM cluster_large.seq_1_to_5000000;

GRANT SELECT ON cluster_cards.* TO cluster_reader@'%';
GRANT SELECT ON cluster_large.* TO cluster_reader@'%';
