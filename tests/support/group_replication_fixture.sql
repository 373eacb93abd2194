-- The Group Replication group: run on the primary once every member has joined, so all of it
-- reaches the others by replication. Every table has a primary key, which the group requires.

SET NAMES utf8mb4;

CREATE USER cluster_reader@'%' IDENTIFIED WITH caching_sha2_password BY 'cluster-secret';

-- 100,000 names of 5 to 40 bytes, a third with a two-byte character, made by the server itself.
CREATE DATABASE cluster_cards CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci;
CREATE TABLE cluster_cards.CardPrinting (
  id INT PRIMARY KEY,
  Name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci
);
SET SESSION cte_max_recursion_depth = 100000;
INSERT INTO cluster_cards.CardPrinting (id, Name)
WITH RECURSIVE seq (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 100000)
SELECT n,
       LEFT(CONCAT_WS(' ',
              ELT(1 + (n * 7919) % 6, 'Goblin', 'Jötun', 'Serra', 'Æther', 'Lim-Dûl''s', 'Mox'),
              ELT(1 + (n * 104729) % 5, 'Angel', 'Séance', 'Vault', 'Bolt', 'Wurm'),
              n),
            5 + (n * 2654435761) % 33)
FROM seq;

-- Five million names made while they are sent, from a join of digits that the server streams:
-- a listing long enough to be cut in the middle, with little to store or replicate.
CREATE DATABASE cluster_large CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci;
CREATE TABLE cluster_large.Digit (d INT PRIMARY KEY);
INSERT INTO cluster_large.Digit VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);
CREATE VIEW cluster_large.CardPrinting AS
  SELECT CONCAT('Generated Card ', a.d, b.d, c.d, e.d, f.d, g.d, h.d) AS Name
  FROM cluster_large.Digit a, cluster_large.Digit b, cluster_large.Digit c, cluster_large.Digit e,
       cluster_large.Digit f, cluster_large.Digit g, cluster_large.Digit h
  WHERE a.d < 5;

-- Rows that tests write on the primary, and as the last line of the listing the member that
-- answered it and whether it takes writes, which only that member can say.
CREATE DATABASE cluster_where CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci;
CREATE TABLE cluster_where.Written (
  id INT AUTO_INCREMENT PRIMARY KEY,
  Name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_ai_ci NOT NULL
);
-- A view may not name a variable itself; a function that it calls may.
CREATE FUNCTION cluster_where.Member() RETURNS VARCHAR(64) NOT DETERMINISTIC NO SQL
  RETURN CONCAT('member ', @@server_id, IF(@@super_read_only, ' read-only', ' writable'));
CREATE VIEW cluster_where.CardPrinting AS
  SELECT Name FROM (SELECT id, Name FROM cluster_where.Written
                    UNION ALL
                    SELECT 2147483647, cluster_where.Member()) AS listed
  ORDER BY id;

GRANT SELECT ON cluster_cards.* TO cluster_reader@'%';
GRANT SELECT ON cluster_large.* TO cluster_reader@'%';
GRANT SELECT ON cluster_where.* TO cluster_reader@'%';
