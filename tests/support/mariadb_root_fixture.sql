-- Seed of the MariaDB fixture of the current release: an account for each method the server offers,
-- the TLS-only one, and databases for the listing and its errors.
SET NAMES utf8mb4;

-- The install makes anonymous accounts, which would shadow every 'name'@'%' for local logins.
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;

CREATE USER native_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('native-secret');
CREATE USER ed_user@'%' IDENTIFIED VIA ed25519 USING PASSWORD('ed-secret');
CREATE USER sha2_user@'%' IDENTIFIED VIA caching_sha2_password USING PASSWORD('sha2-secret');
CREATE USER parsec_user@'%' IDENTIFIED VIA parsec USING PASSWORD('parsec-secret');
CREATE USER ssl_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('ssl-secret') REQUIRE SSL;
CREATE USER utf8_user@'%' IDENTIFIED VIA ed25519
  USING PASSWORD('Pässwörd-密码-пароль-🔑-ÆØÅ-長いパスワードです-0123456789-ξεσκεπάζω');
CREATE USER narrow_user@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('narrow-secret');

GRANT SELECT ON `cards%`.* TO native_user@'%', ed_user@'%', sha2_user@'%', parsec_user@'%', ssl_user@'%',
  utf8_user@'%';
GRANT SELECT ON cards.* TO narrow_user@'%';

CREATE DATABASE cards CHARACTER SET utf8mb4;
CREATE TABLE cards.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);
INSERT INTO cards.CardPrinting (id, Name) VALUES (1, 'Lightning Bolt'), (2, 'Counterspell'), (3, 'Æther Vial');

CREATE DATABASE cards_null CHARACTER SET utf8mb4;
CREATE TABLE cards_null.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NULL);
INSERT INTO cards_null.CardPrinting (id, Name) VALUES (1, 'Shivan Dragon'), (2, NULL);

CREATE DATABASE cards_tableless;
CREATE DATABASE secret_cards;
