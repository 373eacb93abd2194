// The card name query.
#pragma once

#include <utility>

#include "database/operations/card_names.h"
#include "mysql/base/error.h"
#include "mysql/client/database_handle.h"

namespace operations {

// Runs the card name query; every name in result order, or the first failure together with the
// names read before it.
std::pair<CardNames, mysql::Status> GetAllCardNames(mysql::DatabaseHandle& handle);

}  // namespace operations
