-- Benchmark data: three databases of card-like names (5 to 40 bytes, about a third holding a
-- two-byte character), made by the server itself from the Sequence engine in one statement each.

SET SESSION sql_mode = '';
SET NAMES utf8mb4;

CREATE USER bench@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('bench');
GRANT SELECT ON `bench\_%`.* TO bench@'%';

CREATE DATABASE bench_5m CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE bench_5m.CardPrinting (
  id INT PRIMARY KEY,
  Name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci
);

USE bench_5m;

-- Word choices come from multiplicative hashes of the row number, so every run makes the same
-- names; LEFT keeps at most 37 characters, which with at most three two-byte ones stays within
-- 40 bytes.
INSERT INTO bench_5m.CardPrinting (id, Name)
SELECT seq,
       LEFT(CONCAT_WS(' ',
              ELT(1 + (seq * 7919) % 12, 'Goblin', 'Elder', 'Serra', 'Llanowar', 'Jötun', 'Shivan',
                  'Ancient', 'Lim-Dûl''s', 'Mox', 'Savannah', 'Grim', 'Æther'),
              ELT(1 + (seq * 104729) % 10, 'Angel', 'Dragon', 'Elves', 'Vault', 'Grunt', 'Lotus',
                  'Tutor', 'Bolt', 'Séance', 'Wurm'),
              ELT(1 + (seq * 1299709) % 6, 'of', 'from', 'beyond', 'under', 'of the', 'against'),
              ELT(1 + (seq * 15485863) % 8, 'the Storm', 'Urborg', 'Dominaria', 'Phyrexia',
                  'the Forgotten Vale', 'Zendikar', 'Kamigawa', 'Ravnica')),
            5 + (seq * 2654435761) % 33)
FROM seq_1_to_5000000;

-- The smaller sets are prefixes of the large one, so their names match it row for row.
CREATE DATABASE bench_1m CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE bench_1m.CardPrinting LIKE bench_5m.CardPrinting;
INSERT INTO bench_1m.CardPrinting SELECT * FROM bench_5m.CardPrinting WHERE id <= 1000000;

CREATE DATABASE bench_100k CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE bench_100k.CardPrinting LIKE bench_5m.CardPrinting;
INSERT INTO bench_100k.CardPrinting SELECT * FROM bench_5m.CardPrinting WHERE id <= 100000;
