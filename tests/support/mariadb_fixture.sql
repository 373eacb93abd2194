-- Seed of the throwaway test server: accounts for every login method and one database per kind of
-- column value. Every CardPrinting table gets its rows in id order, so the server sends them so.

SET SESSION sql_mode = '';
SET NAMES utf8mb4;

-- Accounts. '%' also covers the socket, since the server resolves no names and keeps no anonymous users.
CREATE USER native_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('native-secret');
CREATE USER ed_user@'%' IDENTIFIED VIA ed25519 USING PASSWORD('ed-secret');
SET SESSION old_passwords = 1;
CREATE USER old_user@'%' IDENTIFIED BY 'old-secret';
SET SESSION old_passwords = 0;
CREATE USER ssl_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('ssl-secret') REQUIRE SSL;
CREATE USER odd_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('p:a@s/s');

-- `card%` covers every database below, the one with the awkward name included.
GRANT SELECT ON `card%`.* TO native_user@'%';
GRANT SELECT ON `card%`.* TO ed_user@'%';
GRANT SELECT ON `card%`.* TO old_user@'%';
GRANT SELECT ON `card%`.* TO ssl_user@'%';
GRANT SELECT ON `card%`.* TO odd_user@'%';

CREATE DATABASE cards CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE cards.CardPrinting (
  id INT PRIMARY KEY AUTO_INCREMENT,
  Name VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL
);
INSERT INTO cards.CardPrinting (id, Name) VALUES
  (1, 'Lightning Bolt'),
  (2, 'Counterspell'),
  (3, 'Llanowar Elves'),
  (4, 'Lightning Bolt'),
  (5, ''),
  (6, 'Æther Vial'),
  (7, 'Lim-Dûl''s Vault'),
  (8, 'Jötun Grunt'),
  (9, 'Black\tLotus'),
  (10, 'Time\nWalk'),
  (11, 'Serra Angel'),
  (12, 'Counterspell'),
  (13, 'Birds of Paradise'),
  (14, 'Dark Ritual');

CREATE DATABASE cards_binary;
CREATE TABLE cards_binary.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARBINARY(255) NOT NULL);
INSERT INTO cards_binary.CardPrinting (id, Name) VALUES
  (1, 'Plain Name'),
  (2, X'FFFE'),
  (3, X'C328'),
  (4, X'4E554C004279746573');

CREATE DATABASE cards_empty;
CREATE TABLE cards_empty.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);

CREATE DATABASE cards_null CHARACTER SET utf8mb4;
CREATE TABLE cards_null.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NULL);
INSERT INTO cards_null.CardPrinting (id, Name) VALUES
  (1, 'Shivan Dragon'),
  (2, 'Wrath of God'),
  (3, NULL),
  (4, 'Sol Ring'),
  (5, 'Swords to Plowshares');

CREATE DATABASE cards_zerofill;
CREATE TABLE cards_zerofill.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name INT(5) ZEROFILL NOT NULL);
INSERT INTO cards_zerofill.CardPrinting (id, Name) VALUES (1, 7), (2, 12345);

CREATE DATABASE cards_bigint_unsigned;
CREATE TABLE cards_bigint_unsigned.CardPrinting (
  id INT PRIMARY KEY AUTO_INCREMENT,
  Name BIGINT UNSIGNED NOT NULL
);
INSERT INTO cards_bigint_unsigned.CardPrinting (id, Name) VALUES (1, 18446744073709551615), (2, 0);

CREATE DATABASE cards_float;
CREATE TABLE cards_float.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name FLOAT NOT NULL);
INSERT INTO cards_float.CardPrinting (id, Name) VALUES (1, 0.1), (2, 1e-7), (3, 123456789);

CREATE DATABASE cards_double;
CREATE TABLE cards_double.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name DOUBLE NOT NULL);
INSERT INTO cards_double.CardPrinting (id, Name) VALUES (1, 0.1), (2, 1e21), (3, -2.5e-5), (4, 100000);

CREATE DATABASE cards_datetime;
CREATE TABLE cards_datetime.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name DATETIME(6) NOT NULL);
INSERT INTO cards_datetime.CardPrinting (id, Name) VALUES
  (1, '2024-03-05 06:07:08.123456'),
  (2, '2024-03-05 06:07:08'),
  (3, '0000-00-00 00:00:00');

CREATE DATABASE cards_large CHARACTER SET utf8mb4;
CREATE TABLE cards_large.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);
INSERT INTO cards_large.CardPrinting (id, Name)
  SELECT seq, CONCAT('Generated Card ', LPAD(seq, 6, '0')) FROM cards_large.seq_1_to_200000;

-- A name that must travel unchanged through the connection string: blank, "/", "?" and "%".
CREATE DATABASE `card data/?%` CHARACTER SET utf8mb4;
CREATE TABLE `card data/?%`.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);
INSERT INTO `card data/?%`.CardPrinting (id, Name) VALUES (1, 'Ornithopter'), (2, 'Island');

-- Tables the listing cannot read: one without a Name column, and one the account `narrow_user`
-- may not read although it may read another table of the same database.
CREATE DATABASE cards_nameless CHARACTER SET utf8mb4;
CREATE TABLE cards_nameless.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Title VARCHAR(255) NOT NULL);
CREATE DATABASE cards_narrow CHARACTER SET utf8mb4;
CREATE TABLE cards_narrow.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);
CREATE TABLE cards_narrow.Artist (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);
CREATE USER narrow_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('narrow-secret');
GRANT SELECT ON cards_narrow.Artist TO narrow_user@'%';
CREATE DATABASE cards_tableless;
