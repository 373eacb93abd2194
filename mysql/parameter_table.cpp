#include "mysql/parameter_table.h"

namespace mysql {

ConnectionSettings::ConnectionSettings() {
  for (const Parameter& parameter : kParameters) {
    std::visit(
        [this](const auto& row) {
          if constexpr (requires { row.to; }) {
            using Row = std::decay_t<decltype(row)>;
            if constexpr (std::is_same_v<Row, ZoneRow>) {
              this->*row.to = row.byDefault();
            } else {
              this->*row.to = row.byDefault;
            }
          }
        },
        parameter.row);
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
