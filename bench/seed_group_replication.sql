-- Benchmark data for the MySQL group: bench_1m of bench/seed.sql, the same names made by the same
-- hashes, from a recursive row source since MySQL has no Sequence engine.

SET NAMES utf8mb4;

CREATE USER bench@'%' IDENTIFIED WITH caching_sha2_password BY 'bench';
GRANT SELECT ON `bench\_%`.* TO bench@'%';

CREATE DATABASE bench_1m CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE bench_1m.CardPrinting (
  id INT PRIMARY KEY,
  Name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci
);

SET SESSION cte_max_recursion_depth = 1000000;
INSERT INTO bench_1m.CardPrinting (id, Name)
WITH RECURSIVE seq (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 1000000)
SELECT n,
       LEFT(CONCAT_WS(' ',
              ELT(1 + (n * 7919) % 12, 'Goblin', 'Elder', 'Serra', 'Llanowar', 'Jötun', 'Shivan',
                  'Ancient', 'Lim-Dûl''s', 'Mox', 'Savannah', 'Grim', 'Æther'),
              ELT(1 + (n * 104729) % 10, 'Angel', 'Dragon', 'Elves', 'Vault', 'Grunt', 'Lotus',
                  'Tutor', 'Bolt', 'Séance', 'Wurm'),
              ELT(1 + (n * 1299709) % 6, 'of', 'from', 'beyond', 'under', 'of the', 'against'),
              ELT(1 + (n * 15485863) % 8, 'the Storm', 'Urborg', 'Dominaria', 'Phyrexia',
                  'the Forgotten Vale', 'Zendikar', 'Kamigawa', 'Ravnica')),
            5 + (n * 2654435761) % 33)
FROM seq;
