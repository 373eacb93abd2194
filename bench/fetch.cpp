// The listing's database cost alone: opens the handle from config.json in the current directory,
// runs the card name query and reads every row into text, then throws it away. Prints nothing;
// exit status 1 with the fatal report when the query or a read fails.
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "database/fatal_report.h"
#include "database/get_database.h"

namespace {

constexpr std::string_view kCardNameQuery = "SELECT Name FROM CardPrinting;";

}  // namespace

int main() {
  mysql::DatabaseHandle handle = database::GetDatabaseFromConfig("config.json");
  mysql::Result<mysql::ResultRows> rows = handle.Query(kCardNameQuery);
  if (!rows.ok()) {
    database::ReportFatal(rows.error().text());
  }
  // Touching every name keeps the reads from being optimised away.
  uint64_t touched = 0;
  std::string_view cardName;
  while (rows->Next()) {
    if (mysql::Status scanned = rows->ScanText(cardName); !scanned.ok()) {
      database::ReportFatal(scanned.error().text());
    }
    touched += cardName.size();
  }
  if (const std::optional<mysql::Error>& failure = rows->Err()) {
    database::ReportFatal(failure->text());
  }
  (void)rows->Close();
  asm volatile("" : : "r"(touched));
  _exit(0);
}
