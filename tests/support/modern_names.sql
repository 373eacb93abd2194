-- Names that the listing must pass through unchanged, for the comparison with the server's own
-- client: accents, CJK, emoji, tab, line feed, backslash, an empty name and a 16,000-character one.
CREATE DATABASE cards_names CHARACTER SET utf8mb4;
CREATE TABLE cards_names.CardPrinting (
  id INT PRIMARY KEY AUTO_INCREMENT,
  Name TEXT CHARACTER SET utf8mb4 NOT NULL
);
INSERT INTO cards_names.CardPrinting (id, Name) VALUES
  (1, 'Æther Vial'),
  (2, 'Lim-Dûl''s Vault'),
  (3, '稲妻'),
  (4, '번개'),
  (5, 'Ragavan 🐒 the Nimble 🔥'),
  (6, 'Black\tLotus'),
  (7, 'Time\nWalk'),
  (8, 'Back\\slash\\'),
  (9, ''),
  (10, REPEAT('Ω', 16000)),
  (11, 'Plain Name');
