-- Seed of the demo server: one database of card printings and an account that logs in with
-- mysql_native_password.
SET NAMES utf8mb4;

CREATE USER demo@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('demo-secret');
CREATE DATABASE cardroll_demo CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
GRANT SELECT ON cardroll_demo.* TO demo@'%';

CREATE TABLE cardroll_demo.CardPrinting (
  id INT PRIMARY KEY AUTO_INCREMENT,
  Name VARCHAR(255) CHARACTER SET utf8mb4 NOT NULL
);
INSERT INTO cardroll_demo.CardPrinting (Name) VALUES
  ('Black Lotus'),
  ('Ancestral Recall'),
  ('Time Walk'),
  ('Mox Sapphire'),
  ('Timetwister'),
  ('Lightning Bolt'),
  ('Counterspell'),
  ('Dark Ritual'),
  ('Llanowar Elves'),
  ('Serra Angel'),
  ('Shivan Dragon'),
  ('Wrath of God'),
  ('Swords to Plowshares'),
  ('Birds of Paradise'),
  ('Sol Ring'),
  ('Force of Will'),
  ('Brainstorm'),
  ('Dark Confidant'),
  ('Tarmogoyf'),
  ('Snapcaster Mage'),
  ('Æther Vial'),
  ('Ætherling'),
  ('Lim-Dûl''s Vault'),
  ('Jötun Grunt'),
  ('Dandân'),
  ('Ifh-Bíff Efreet'),
  ('Márton Stromgald'),
  ('Séance'),
  ('Khabál Ghoul'),
  ('Junún Efreet'),
  ('Lightning Bolt'),
  ('Thoughtseize'),
  ('Path to Exile'),
  ('Emrakul, the Aeons Torn'),
  ('Griselbrand'),
  ('Jace, the Mind Sculptor');
