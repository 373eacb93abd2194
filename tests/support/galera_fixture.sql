-- The shared cluster: run on node 1 once every node has joined, so all of it reaches the others by
-- replication.

SET NAMES utf8mb4;

CREATE USER cluster_reader@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('cluster-secret');

-- 100,000 names of 5 to 40 bytes, a third with a two-byte character, made by the server itself.
CREATE DATABASE cluster_cards CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE cluster_cards.CardPrinting (
  id INT PRIMARY KEY,
  Name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci
);
INSERT INTO cluster_cards.CardPrinting (id, Name)
SELECT seq,
       LEFT(CONCAT_WS(' ',
              ELT(1 + (seq * 7919) % 6, 'Goblin', 'Jötun', 'Serra', 'Æther', 'Lim-Dûl''s', 'Mox'),
              ELT(1 + (seq * 104729) % 5, 'Angel', 'Séance', 'Vault', 'Bolt', 'Wurm'),
              seq),
            5 + (seq * 2654435761) % 33)
FROM cluster_cards.seq_1_to_100000;

-- Rows that tests write on one node and list on another. The last line of the listing is the
-- listing session's own wsrep_sync_wait, which only a SET in that session can change.
CREATE DATABASE cluster_sync CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE cluster_sync.Written (
  id INT AUTO_INCREMENT PRIMARY KEY,
  Name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL
);
-- A view may not name a variable itself; a function that it calls may.
CREATE FUNCTION cluster_sync.SessionSyncWait() RETURNS INT NOT DETERMINISTIC NO SQL
  RETURN @@session.wsrep_sync_wait;
CREATE VIEW cluster_sync.CardPrinting AS
  SELECT Name FROM (SELECT id, Name FROM cluster_sync.Written
                    UNION ALL
                    SELECT 2147483647, CONCAT('wsrep_sync_wait=', cluster_sync.SessionSyncWait())) AS listed
  ORDER BY id;

GRANT SELECT ON cluster_cards.* TO cluster_reader@'%';
GRANT SELECT ON cluster_sync.* TO cluster_reader@'%';
