#include "mysql/dsn/connection_string.h"

#include "common/secret_text.h"
#include "mysql/base/quote.h"
#include "mysql/dsn/escape.h"
#include "mysql/dsn/parameters.h"

namespace mysql {
namespace {

// User and password: the text before the last "@" of the head; the first ":" ends the user.
void readCredentials(std::string_view text, ConnectionSettings& settings) {
  size_t colon = text.find(':');
  settings.user = text.substr(0, colon);
  std::string_view passwd = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  common::KeepOnHeap(settings.passwd, passwd.size());  // the settings are moved on from here
  settings.passwd = passwd;
}

// Network and address: "net" or "net(addr)", the ")" being the last character.
Status readEndpoint(std::string_view text, ConnectionSettings& settings) {
  size_t open = text.find('(');
  settings.net = text.substr(0, open);
  if (open == std::string_view::npos) {
    return {};
  }
  if (text.back() != ')') {
    if (text.find(')', open + 1) != std::string_view::npos) {
      return Error::Refused("invalid DSN: did you forget to escape a param value?");
    }
    return Error::Refused("invalid DSN: network address not terminated (missing closing brace)");
  }
  settings.addr = text.substr(open + 1, text.size() - open - 2);
  return {};
}

// Everything up to the last "/": credentials before its last "@", then network and address.
Status readHead(std::string_view head, ConnectionSettings& settings) {
  settings.user.clear();
  settings.passwd.clear();
  size_t at = head.rfind('@');
  if (at != std::string_view::npos) {
    readCredentials(head.substr(0, at), settings);
    head.remove_prefix(at + 1);
  }
  return readEndpoint(head, settings);
}

Status readDatabaseName(std::string_view text, ConnectionSettings& settings) {
  auto name = UnescapePathSegment(text);
  if (!name) {
    return Error::Refused("invalid database name " + QuoteText(text) + ": " + name.error().text());
  }
  settings.dbName = std::move(name).value();
  return {};
}

}  // namespace

std::string FormatConnectionString(const Config& config) {
  std::string path = EscapePathSegment(config.DBName);
  std::string parameters = FormatParameters(config);
  std::string dsn;
  // All the room at once: a string that grows leaves copies of the password in the blocks it frees.
  dsn.reserve(config.User.size() + config.Passwd.size() + config.Net.size() + config.Addr.size() +
              path.size() + parameters.size() + 5);
  if (!config.User.empty()) {
    dsn += config.User;
    if (!config.Passwd.empty()) {
      dsn += ':';
      dsn += config.Passwd;
    }
    dsn += '@';
  }
  if (!config.Net.empty()) {
    dsn += config.Net;
    if (!config.Addr.empty()) {
      dsn += '(';
      dsn += config.Addr;
      dsn += ')';
    }
  }
  dsn += '/';
  dsn += path;
  dsn += parameters;
  return dsn;
}

Result<ConnectionSettings> ParseConnectionString(std::string_view dsn) {
  ConnectionSettings settings;
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos && !dsn.empty()) {
    return Error::Refused("invalid DSN: missing the slash before the database name");
  }
  if (slash != std::string_view::npos) {
    if (slash > 0) {
      if (Status status = readHead(dsn.substr(0, slash), settings); !status) {
        return std::move(status).error();
      }
    }
    std::string_view rest = dsn.substr(slash + 1);
    size_t question = rest.find('?');
    if (Status status = readDatabaseName(rest.substr(0, question), settings); !status) {
      return std::move(status).error();
    }
    if (question != std::string_view::npos) {
      if (Status status = ReadParameters(rest.substr(question + 1), settings); !status) {
        return std::move(status).error();
      }
    }
  }
  if (Status status = CompleteSettings(settings); !status) {
    return std::move(status).error();
  }
  return settings;
}

}  // namespace mysql
