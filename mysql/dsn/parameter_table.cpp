/*
 * Looks up a parameter's row by scanning the table for its exact, case-sensitive name.
 */
#include "mysql/dsn/parameter_table.h"

namespace mysql {

const Parameter* FindParameter(std::string_view name) {
  for (const Parameter& parameter : kParameters) {
    if (parameter.name == name) {
      return &parameter;
    }
  }
  return nullptr;
}

}  // namespace mysql
