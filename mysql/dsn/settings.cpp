/*
 * Gives each new ConnectionSettings its starting values by visiting every row of the parameter
 * table; a zone row's default is called as a function, and a refused row sets nothing.
 */
#include "mysql/dsn/settings.h"

#include <variant>

#include "mysql/dsn/parameter_table.h"

namespace mysql {
namespace {

struct SetDefault {
  ConnectionSettings& settings;

  void operator()(const ZoneRow& row) const { settings.*row.to = row.byDefault(); }
  void operator()(const RefusedRow&) const {}
  template <typename Row>
  void operator()(const Row& row) const {
    settings.*row.to = row.byDefault;
  }
};

}  // namespace

ConnectionSettings::ConnectionSettings() {
  for (const Parameter& parameter : kParameters) {
    std::visit(SetDefault{*this}, parameter.row);
  }
}

}  // namespace mysql
