#include "database/operations/selects.h"

namespace operations {
namespace {

constexpr std::string_view kCardNameQuery = "SELECT Name FROM CardPrinting;";

// Appends the name of every row; the first failure, if any. The caller closes the rows.
mysql::Status readCardNames(mysql::ResultRows& cursor, CardNames& cardNames) {
  std::string_view cardName;
  while (cursor.Next()) {
    if (mysql::Status scanned = cursor.ScanText(cardName); !scanned.ok()) {
      return scanned;
    }
    cardNames.Append(cardName);
  }
  // A failure while reading the rows is reported, never taken for the end of the list.
  if (const std::optional<mysql::Error>& failure = cursor.Err()) {
    return *failure;
  }
  return {};
}

}  // namespace

std::pair<CardNames, mysql::Status> GetAllCardNames(mysql::DatabaseHandle& handle) {
  mysql::Result<mysql::ResultRows> rows = handle.Query(kCardNameQuery);
  if (!rows.ok()) {
    return {CardNames(), std::move(rows).error()};
  }
  mysql::ResultRows& cursor = *rows;
  CardNames cardNames;
  mysql::Status status = readCardNames(cursor, cardNames);
  (void)cursor.Close();
  return {std::move(cardNames), std::move(status)};
}

}  // namespace operations
