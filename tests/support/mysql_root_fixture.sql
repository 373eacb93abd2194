-- Seed of the MySQL fixture: an account for each method the server offers, the TLS-only ones, and
-- databases for the listing and its errors.
SET NAMES utf8mb4;

CREATE USER sha2_user@'%' IDENTIFIED WITH caching_sha2_password BY 'sha2-secret';
-- Only the fast-path test logs in with this one, so that no other test changes its cache entry.
CREATE USER sha2_cache_user@'%' IDENTIFIED WITH caching_sha2_password BY 'cache-secret';
CREATE USER sha256_user@'%' IDENTIFIED WITH sha256_password BY 'sha256-secret';
CREATE USER ssl_user@'%' IDENTIFIED WITH caching_sha2_password BY 'ssl-secret' REQUIRE SSL;
CREATE USER utf8_user@'%' IDENTIFIED WITH caching_sha2_password
  BY 'Pässwörd-密码-пароль-🔑-ÆØÅ-長いパスワードです-0123456789-ξεσκεπάζω';
CREATE USER narrow_user@'%' IDENTIFIED WITH caching_sha2_password BY 'narrow-secret';

GRANT SELECT ON `cards%`.* TO sha2_user@'%', sha2_cache_user@'%', sha256_user@'%', ssl_user@'%', utf8_user@'%';
GRANT SELECT ON cards.* TO narrow_user@'%';

CREATE DATABASE cards CHARACTER SET utf8mb4;
CREATE TABLE cards.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NOT NULL);
INSERT INTO cards.CardPrinting (id, Name) VALUES (1, 'Lightning Bolt'), (2, 'Counterspell'), (3, 'Æther Vial');

CREATE DATABASE cards_null CHARACTER SET utf8mb4;
CREATE TABLE cards_null.CardPrinting (id INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(255) NULL);
INSERT INTO cards_null.CardPrinting (id, Name) VALUES (1, 'Shivan Dragon'), (2, NULL);

CREATE DATABASE cards_tableless;
CREATE DATABASE secret_cards;

-- The accounts of the recorded conversations (tests/data/mysql-9.7/), which no other test uses.
CREATE USER vector_user@'%' IDENTIFIED WITH caching_sha2_password BY 'vector-secret';
CREATE USER vector256_user@'%' IDENTIFIED WITH sha256_password BY 'vector-secret';
GRANT SELECT ON cards.* TO vector_user@'%', vector256_user@'%';
