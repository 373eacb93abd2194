/*
 * Gives a new ConnectionSettings its defaults by visiting the row of each entry in kParameters,
 * and finds an entry by exact name with a linear scan, nullptr meaning unknown.
 */
#include "mysql/parameter_table.h"

namespace mysql {
namespace {

struct SetDefault {
  ConnectionSettings& settings;

  void operator()(const ZoneRow& row) const { settings.*row.to = row.byDefault(); }
  void operator()(const RefusedRow&) const {}
  // Overload resolution prefers the exact matches above, so this takes the remaining row types.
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

const Parameter* FindParameter(std::string_view name) {
  for (const Parameter& parameter : kParameters) {
    if (parameter.name == name) {
      return &parameter;
    }
  }
  return nullptr;
}

}  // namespace mysql
