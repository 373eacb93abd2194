// Row decoding and name storage from an in-memory result set, in rows per second: the part of
// the listing between the receive buffer and the list of names, without the network.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/operations/selects.h"
#include "mysql/protocol/packets.h"
#include "mysql/protocol/results.h"
#include "mysql/values/text_value.h"

namespace {

constexpr size_t kRowCount = 100000;

// Card-like names of 5 to 40 bytes, one in eight with a two-byte character.
std::string cardLikeName(size_t index) {
  static constexpr std::string_view kWords[] = {"Goblin", "Archon", "of",     "the",    "Storm", "Elder",
                                                "Æther",  "Vault",  "Séance", "Dragon", "Lotus", "Fire"};
  std::string name;
  // The product is reduced before the 5 is added, so lengths run from 5 to 40: index 0 gives 5,
  // index 1 gives 5 + 7919 % 36 = 40. As 7919 shares no factor with 36, 36 indexes in a row take
  // each length once.
  size_t length = 5 + index * 7919 % 36;
  // Unsigned wraparound of word is harmless, since only its remainder picks an entry. The loop
  // ends with at least length bytes, so the resize below only cuts and never pads: index 0 yields
  // "Goblin", cut to "Gobli".
  for (size_t word = index; name.size() < length; word = word * 31 + 7) {
    if (!name.empty()) {
      name += ' ';
    }
    name += kWords[word % std::size(kWords)];
  }
  name.resize(length);
  return name;
}

// The rows as the server frames them: one packet per row holding one length-encoded string.
struct ResultSet {
  std::string packets;
  size_t rows = 0;
};

// Built on the first call and shared after that. The benchmarks fetch it before their timed loops,
// so building it is not measured.
const ResultSet& resultSet() {
  static const ResultSet rows = [] {
    ResultSet made;
    for (size_t i = 0; i < kRowCount; ++i) {
      std::string name = cardLikeName(i);
      // One byte is enough for the length, because the names stay at or below 40 bytes and the
      // protocol uses longer prefixes only from 251 on.
      std::string payload(1, static_cast<char>(name.size()));
      payload += name;
      // The number wraps as a byte: row 251 passes 255 and row 252 passes 0.
      mysql::protocol::AppendFramed(made.packets, payload, static_cast<uint8_t>(i + 4));
    }
    made.rows = kRowCount;
    return made;
  }();
  return rows;
}

mysql::protocol::ColumnDefinition nameColumn() {
  mysql::protocol::ColumnDefinition column;
  column.name = "Name";
  column.type = mysql::protocol::kTypeVarString;
  column.charset = 45;
  column.length = 256;
  return column;
}

// Walks the packets the way the receive path does and hands each decoded name to `consume`.
template <typename Consume>
void decodeAll(const ResultSet& rows, Consume&& consume) {
  const auto* p = reinterpret_cast<const uint8_t*>(rows.packets.data());
  const uint8_t* end = p + rows.packets.size();
  mysql::protocol::ColumnDefinition column = nameColumn();
  mysql::ValueOptions options;
  // Shared by all rows. The converted text may point into it, so consume must use or copy a name
  // before the next row.
  std::string scratch;
  mysql::protocol::FieldView fields[1];
  while (p < end) {
    mysql::protocol::PacketHeader header = mysql::protocol::ParsePacketHeader(p);
    // A view into the packets, not a copy. There is no check against end here: the walk relies on
    // resultSet holding whole frames.
    mysql::protocol::Bytes payload(p + mysql::protocol::kHeaderSize, header.length);
    p += mysql::protocol::kHeaderSize + header.length;
    if (!mysql::protocol::ParseTextRow(payload, fields).ok()) {
      return;
    }
    mysql::Result<std::string_view> text =
        mysql::ConvertValueToText(column, fields[0].text, options, scratch);
    if (!text.ok()) {
      return;
    }
    consume(*text);
  }
}

// Both totals cover all iterations, and the byte count includes packet headers and length prefixes
// as well as names.
void setRate(benchmark::State& state, const ResultSet& rows) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.rows));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.packets.size()));
}

void BM_DecodeRows(benchmark::State& state) {
  const ResultSet& rows = resultSet();
  for (auto _ : state) {
    size_t bytes = 0;
    decodeAll(rows, [&](std::string_view name) { bytes += name.size(); });
    // Makes the sum count as used, so the compiler cannot drop the decoding that feeds it.
    benchmark::DoNotOptimize(bytes);
  }
  setRate(state, rows);
}
BENCHMARK(BM_DecodeRows);

void BM_DecodeAndStoreRows(benchmark::State& state) {
  const ResultSet& rows = resultSet();
  for (auto _ : state) {
    // A new list for each iteration, so its growth and its release are part of the measured time.
    operations::CardNames cardNames;
    decodeAll(rows, [&](std::string_view name) { cardNames.Append(name); });
    benchmark::DoNotOptimize(cardNames.size());
  }
  setRate(state, rows);
}
BENCHMARK(BM_DecodeAndStoreRows);

// Storage alone: the names are made before timing starts, so comparing with BM_DecodeAndStoreRows
// shows what decoding adds.
void BM_StoreNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kRowCount; ++i) {
    names.push_back(cardLikeName(i));
  }
  for (auto _ : state) {
    operations::CardNames cardNames;
    for (const std::string& name : names) {
      cardNames.Append(name);
    }
    benchmark::DoNotOptimize(cardNames.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRowCount));
}
BENCHMARK(BM_StoreNames);

// The list is filled once, outside the timed loop, which leaves only the walk over the stored
// names to measure.
void BM_IterateNames(benchmark::State& state) {
  operations::CardNames cardNames;
  for (size_t i = 0; i < kRowCount; ++i) {
    cardNames.Append(cardLikeName(i));
  }
  for (auto _ : state) {
    size_t bytes = 0;
    for (std::string_view name : cardNames) {
      bytes += name.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRowCount));
}
BENCHMARK(BM_IterateNames);

}  // namespace

BENCHMARK_MAIN();
