// The entries of the method table that live in files of their own.
#pragma once

#include "mysql/auth/auth.h"

namespace mysql::auth {

extern const Method kCachingSha2Method;
extern const Method kSha256Method;

}  // namespace mysql::auth
