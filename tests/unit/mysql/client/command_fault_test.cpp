// Every command after the login against a fault at each of its reads and writes: the packet-limit
// query and the SET statement of the set-up, the ping, the card query's head, its rows, the drain
// of what the cursor left, and the refusal of a local file. A peer on a unix socket plays a clean
// conversation and breaks it at one point; the client runs the program's road through the handle
// (ping, query, rows, close). Each case checks what the user is told and where, the diagnostic
// lines in order, what the client sent, and what became of each connection. The points are found
// in the conversation itself, so a command added to it gets the whole table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mysql/client/database_handle.h"
#include "tests/support/client_helpers.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/test_names.h"
#include "tests/unit/mysql/client/connect_test_support.h"

namespace {

using cardroll::testing::CapturingLogger;
using cardroll::testing::ErrPayload;
using cardroll::testing::Fd;
using cardroll::testing::GreetingPayload;
using cardroll::testing::OkPayload;

const std::string kScramble = "0pQ;r8@xZ1!m4Kc^7vWe";
constexpr std::string_view kCardQuery = "SELECT Name FROM CardPrinting;";
const std::string kServerError = "Error 1105 (HY000): Unknown error";

std::string raw(std::string_view bytes) { return std::string(bytes); }
std::string lengthEncoded(const std::string& text) { return static_cast<char>(text.size()) + text; }

std::string columnDefinition(const std::string& name) {
  return lengthEncoded("def") + lengthEncoded("cards") + lengthEncoded("CardPrinting") +
         lengthEncoded("CardPrinting") + lengthEncoded(name) + lengthEncoded(name) +
         raw(std::string_view("\x0c\x2d\x00\xfc\x03\x00\x00\xfd\x00\x00\x00\x00\x00", 13));
}
std::string eof(uint16_t status = 0x0002) {
  return raw(std::string_view("\xfe\x00\x00", 3)) + static_cast<char>(status & 0xFF) +
         static_cast<char>(status >> 8);
}

// --- The conversation ---------------------------------------------------------------------------

// Which command a packet belongs to, as the cases name it.
enum class Command { kLogin, kPacketLimit, kSet, kPing, kHead, kRows, kDrain, kLocalFile };

std::string commandName(Command command) {
  switch (command) {
    case Command::kLogin:
      return "login";
    case Command::kPacketLimit:
      return "packet-limit query";
    case Command::kSet:
      return "SET statement";
    case Command::kPing:
      return "ping";
    case Command::kHead:
      return "query head";
    case Command::kRows:
      return "rows";
    case Command::kDrain:
      return "drain";
    case Command::kLocalFile:
      return "local-file refusal";
  }
  return "?";
}

// One turn: the client's packet the peer waits for (none for the greeting), then its answer.
struct Turn {
  Command command;  // of the client's packet
  std::string client;
  struct Answer {
    Command command;
    std::string payload;
    // What the packet is, for what an ERR in its place does.
    enum class Role { kOther, kColumn, kHeadEof, kRow } role = Role::kOther;
  };
  std::vector<Answer> answers;
};

struct Conversation {
  const char* name;
  std::string params;  // of the connection string
  std::vector<Turn> turns;
  size_t rowsRead = SIZE_MAX;    // the road reads this many rows before it closes the cursor
  std::string cleanTold = "";    // what the road meets without a fault
  bool writeFaultsOnly = false;  // its reads are another conversation's
};

std::string commandPacket(uint8_t command, std::string_view argument) {
  return static_cast<char>(command) + std::string(argument);
}

std::vector<Turn> loginAndLimit() {
  return {
      {Command::kLogin, "", {{Command::kLogin, GreetingPayload("mysql_native_password", kScramble)}}},
      {Command::kLogin, "<response>", {{Command::kLogin, OkPayload()}}},
      {Command::kPacketLimit,
       commandPacket(3, "SELECT @@max_allowed_packet"),
       {{Command::kPacketLimit, raw("\x01")},
        {Command::kPacketLimit, columnDefinition("@@max_allowed_packet"), Turn::Answer::Role::kColumn},
        {Command::kPacketLimit, eof(), Turn::Answer::Role::kHeadEof},
        {Command::kPacketLimit, lengthEncoded("67108864"), Turn::Answer::Role::kRow},
        {Command::kPacketLimit, eof()}}},
  };
}

Turn pingTurn() { return {Command::kPing, commandPacket(0x0e, ""), {{Command::kPing, OkPayload()}}}; }

Turn cardQuery(uint16_t endStatus = 0x0002) {
  return {Command::kHead,
          commandPacket(3, kCardQuery),
          {{Command::kHead, raw("\x01")},
           {Command::kHead, columnDefinition("Name"), Turn::Answer::Role::kColumn},
           {Command::kHead, eof(), Turn::Answer::Role::kHeadEof},
           {Command::kRows, lengthEncoded("Serra Angel"), Turn::Answer::Role::kRow},
           {Command::kRows, lengthEncoded("Dark Ritual"), Turn::Answer::Role::kRow},
           {Command::kRows, eof(endStatus)}}};
}

std::vector<Conversation> conversations() {
  std::vector<Conversation> all;
  {
    Conversation plain{"card query", "", loginAndLimit()};
    plain.turns.push_back(pingTurn());
    plain.turns.push_back(cardQuery());
    all.push_back(plain);
  }
  {
    Conversation set{"SET after the packet limit", "&sql_mode=%27ANSI%27", loginAndLimit()};
    set.turns.push_back(
        {Command::kSet, commandPacket(3, "SET sql_mode = 'ANSI'"), {{Command::kSet, OkPayload()}}});
    set.turns.push_back(pingTurn());
    set.turns.push_back(cardQuery());
    all.push_back(set);
  }
  {
    // A statement longer than a socket takes at once, so that its write can send part of it.
    std::string filler(4 << 20, 'a');
    Conversation set{"long SET", "&filler=" + filler, loginAndLimit()};
    set.writeFaultsOnly = true;
    set.turns.push_back(
        {Command::kSet, commandPacket(3, "SET filler = " + filler), {{Command::kSet, OkPayload()}}});
    set.turns.push_back(pingTurn());
    set.turns.push_back(cardQuery());
    all.push_back(set);
  }
  {
    // The cursor reads one row; its close reads the other, the EOF, and a further result set.
    Conversation drain{"drain after one row", "", loginAndLimit(), 1};
    drain.turns.push_back(pingTurn());
    Turn query = cardQuery(0x000A);
    for (size_t i = 4; i < query.answers.size(); ++i) query.answers[i].command = Command::kDrain;
    query.answers.push_back({Command::kDrain, raw("\x01")});
    query.answers.push_back({Command::kDrain, columnDefinition("Name"), Turn::Answer::Role::kColumn});
    query.answers.push_back({Command::kDrain, eof(), Turn::Answer::Role::kHeadEof});
    query.answers.push_back({Command::kDrain, lengthEncoded("Llanowar Elves"), Turn::Answer::Role::kRow});
    query.answers.push_back({Command::kDrain, eof()});
    drain.turns.push_back(query);
    all.push_back(drain);
  }
  {
    Conversation file{"local file asked for", "", loginAndLimit()};
    file.turns.push_back(pingTurn());
    file.turns.push_back(
        {Command::kHead, commandPacket(3, kCardQuery), {{Command::kHead, raw("\xfb/etc/passwd")}}});
    file.turns.push_back({Command::kLocalFile, "", {{Command::kLocalFile, OkPayload()}}});
    file.cleanTold = "query: local file '/etc/passwd' is not registered";
    all.push_back(file);
  }
  return all;
}

// --- Faults -------------------------------------------------------------------------------------

enum class FaultKind {
  kNone,
  kEmpty,          // an empty packet in place of the server's
  kCut,            // the first `length` bytes of the framed packet, then the end of the stream
  kSequenceAbove,  // the packet numbered one above the expected number
  kSequenceBelow,
  kErr,        // an ERR packet in its place; the rest of that answer is not sent
  kTimeout,    // nothing more, until the client goes
  kNotSent,    // the peer goes away before the client writes its packet
  kTooLarge,   // the settings' packet limit below the client's packet: nothing is sent
  kSendsPart,  // the peer takes part of the client's packet, then stops reading
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  size_t at = 0;      // index of the server packet (reads) or the client's turn (writes)
  size_t length = 0;  // of kCut
};

// --- The peer -----------------------------------------------------------------------------------

// A packet of the client's as the cases name it; a long query by its start and size.
std::string packetName(const std::string& payload, uint8_t sequence) {
  if (payload.empty()) return "empty packet";
  if (sequence == 1 && payload.size() > 32) return "<response>";
  if (sequence == 0 && payload[0] == 0x01) return "quit";
  if (sequence == 0 && payload[0] == 0x0e) return "ping";
  if (sequence == 0 && payload[0] == 0x03 && payload.size() > 100)
    return "query " + payload.substr(1, 20) + "... (" + std::to_string(payload.size()) + " bytes)";
  if (sequence == 0 && payload[0] == 0x03) return "query " + payload.substr(1);
  return "packet of " + std::to_string(payload.size()) + " bytes";
}

// Plays the conversation on each connection, the fault on the first; later ones play it clean.
class UnixPeer {
 public:
  UnixPeer(std::vector<Turn> turns, Fault fault) : turns_(std::move(turns)), fault_(fault) {
    char folder[] = "/tmp/cardroll-faults-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    path_ = folder_ + "/peer.sock";
    listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 4) != 0)
      throw std::runtime_error("cannot listen on " + path_);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    stopRead_ = Fd(pipeFds[0]);
    stopWrite_ = Fd(pipeFds[1]);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~UnixPeer() {
    if (::write(stopWrite_.get(), "x", 1) != 1) stopWrite_.reset();
    thread_.join();
    std::filesystem::remove_all(folder_);
  }
  UnixPeer(const UnixPeer&) = delete;
  UnixPeer& operator=(const UnixPeer&) = delete;

  const std::string& path() const { return path_; }

  struct Seen {
    std::vector<std::string> packets;  // the client's, as packetName gives them
    bool closedByClient = false;
  };
  // What the client did on each connection; waits until those the client is done with are closed.
  std::vector<Seen> seen(size_t keptOpen) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t closed = 0;
      for (const Seen& s : seen_) closed += s.closedByClient;
      return closed + keptOpen >= seen_.size() && !seen_.empty();
    });
    return seen_;
  }

 private:
  bool waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
  }
  bool readExactly(int fd, char* out, size_t count) {
    for (size_t done = 0; done < count;) {
      if (!waitReadable(fd)) return false;
      ssize_t n = ::recv(fd, out + done, count - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // One packet of the client's, noted; false at the end of its stream.
  bool readPacket(int fd, size_t slot, uint8_t& sequence, std::string* kept = nullptr) {
    char header[4];
    if (!readExactly(fd, header, 4)) return false;
    size_t length = static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8 |
                    static_cast<uint8_t>(header[2]) << 16;
    std::string payload(length, '\0');
    if (!readExactly(fd, payload.data(), length)) return false;
    sequence = static_cast<uint8_t>(header[3]);
    std::lock_guard lock(mutex_);
    seen_[slot].packets.push_back(packetName(payload, sequence));
    if (kept != nullptr) *kept = std::move(payload);
    return true;
  }
  void noteClosed(size_t slot) {
    std::lock_guard lock(mutex_);
    seen_[slot].closedByClient = true;
    changed_.notify_all();
  }
  // Reads the client's packets until it closes (or the peer is stopped).
  void readToTheEnd(int fd, size_t slot) {
    uint8_t sequence = 0;
    while (readPacket(fd, slot, sequence)) {
    }
    if (!stopped()) noteClosed(slot);
  }
  bool stopped() {
    pollfd stop{stopRead_.get(), POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
  }
  static bool sendAll(int fd, const std::string& bytes) {
    return bytes.empty() ||
           ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  static std::string frame(const std::string& payload, uint8_t sequence) {
    std::string out;
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
    out.push_back(static_cast<char>(sequence));
    return out + payload;
  }

  void acceptLoop() {
    for (size_t slot = 0; slot < 4; ++slot) {
      if (!waitReadable(listener_.get())) return;
      Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.get() < 0) return;
      {
        std::lock_guard lock(mutex_);
        seen_.emplace_back();
      }
      play(fd.get(), slot, slot == 0 ? fault_ : Fault{});
    }
  }

  // After the client's packet of the write fault's turn would have come: the peer stops reading,
  // so that the write fails without a byte taken, and waits for the client to hang up.
  void refuseReading(int fd, size_t slot) {
    ::shutdown(fd, SHUT_RD);
    pollfd hangUp{fd, 0, 0};
    pollfd fds[2] = {hangUp, {stopRead_.get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    if (fds[1].revents == 0) noteClosed(slot);
  }

  // Sends the packet at `fault` as the fault makes it; whether the conversation goes on.
  bool sendFaulty(int fd, const Fault& fault, const std::string& payload, uint8_t sequence) {
    switch (fault.kind) {
      case FaultKind::kEmpty:
        sendAll(fd, frame("", sequence));
        return false;
      case FaultKind::kCut:
        sendAll(fd, frame(payload, sequence).substr(0, fault.length));
        ::shutdown(fd, SHUT_WR);
        return false;
      case FaultKind::kSequenceAbove:
        sendAll(fd, frame(payload, static_cast<uint8_t>(sequence + 1)));
        return false;
      case FaultKind::kSequenceBelow:
        sendAll(fd, frame(payload, static_cast<uint8_t>(sequence - 1)));
        return false;
      case FaultKind::kErr:
        sendAll(fd, frame(ErrPayload(1105, "HY000", "Unknown error"), sequence));
        return true;
      default:
        return false;  // kTimeout: nothing more
    }
  }

  // The turn that answers `payload`: the next whose packet it is (a later connection skips the
  // verification's ping); none for anything else, a quit among them.
  std::optional<size_t> turnFor(size_t from, const std::string& payload) const {
    for (size_t turn = from; turn < turns_.size(); ++turn)
      if (turn == 1 || turns_[turn].client == payload) return turn;
    return std::nullopt;
  }

  void play(int fd, size_t slot, const Fault& fault) {
    bool readFault = fault.kind != FaultKind::kNone && fault.kind != FaultKind::kNotSent &&
                     fault.kind != FaultKind::kTooLarge && fault.kind != FaultKind::kSendsPart;
    for (size_t turn = 0; turn < turns_.size(); ++turn) {
      uint8_t next = 0;
      if (fault.kind == FaultKind::kSendsPart && fault.at == turn) {
        // Gone with the rest unread: the client's write, blocked or not, finds the pipe broken. The
        // peer cannot see the client close after it; the pool's count shows that it was not kept.
        std::string part(4096, '\0');
        (void)readExactly(fd, part.data(), part.size());
        return noteClosed(slot);
      }
      if (turn > 0) {
        uint8_t sequence = 0;
        std::string payload;
        if (!readPacket(fd, slot, sequence, &payload)) return noteClosed(slot);
        std::optional<size_t> answered = turnFor(turn, payload);
        if (!answered) return readToTheEnd(fd, slot);
        turn = *answered;
        next = static_cast<uint8_t>(sequence + 1);
      }
      bool refuse = fault.kind == FaultKind::kNotSent && fault.at == turn + 1;
      if (refuse) ::shutdown(fd, SHUT_RD);
      for (size_t i = 0; i < turns_[turn].answers.size(); ++i) {
        const Turn::Answer& answer = turns_[turn].answers[i];
        if (readFault && fault.at == firstPacketOf(turn) + i) {
          if (!sendFaulty(fd, fault, answer.payload, next)) return readToTheEnd(fd, slot);
          break;  // an ERR ends the answer; the conversation goes on
        }
        if (!sendAll(fd, frame(answer.payload, next++))) return readToTheEnd(fd, slot);
      }
      if (refuse) return refuseReading(fd, slot);
    }
    readToTheEnd(fd, slot);
  }

  size_t firstPacketOf(size_t turn) const {
    size_t first = 0;
    for (size_t t = 0; t < turn; ++t) first += turns_[t].answers.size();
    return first;
  }

  std::vector<Turn> turns_;
  Fault fault_;
  std::string folder_;
  std::string path_;
  Fd listener_;
  Fd stopRead_;
  Fd stopWrite_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// --- The road, and what came of it --------------------------------------------------------------

struct Outcome {
  std::string told;  // "<where>: <text>" of the first failure the road met; "" when all was listed
  std::vector<std::string> names;
  std::vector<std::string> log;
  std::vector<std::string> fates;  // per connection: "kept", "quit and closed" or "discarded"
  std::vector<std::string> sent;   // on the first connection, after the login
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& list) {
  out << "{";
  for (const std::string& item : list) out << "\"" << item << "\" ";
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "told \"" << outcome.told << "\", names " << outcome.names << ", log " << outcome.log
             << ", fates " << outcome.fates << ", sent " << outcome.sent;
}

// The program's road: verification, the query, its rows (up to `rowsRead`), the close.
Outcome runRoad(const Conversation& conversation, const Fault& fault) {
  UnixPeer peer(conversation.turns, fault);
  auto logger = std::make_shared<CapturingLogger>();
  std::string readTimeout = fault.kind == FaultKind::kTimeout ? "500ms" : "30s";
  std::string params = conversation.params;
  if (fault.kind == FaultKind::kTooLarge) params += "&maxAllowedPacket=10";
  auto handle = cardroll::testing::OpenLogged(
      "cards:secret@unix(" + peer.path() +
          ")/cards?allowNativePasswords=true&maxAllowedPacket=0&writeTimeout=30s&readTimeout=" + readTimeout +
          params,
      logger);
  Outcome outcome;
  auto road = [&]() -> std::string {
    if (mysql::Status pinged = handle.Ping(); !pinged.ok()) return "ping: " + pinged.error().text();
    mysql::Result<mysql::ResultRows> rows = handle.Query(kCardQuery);
    if (!rows.ok()) return "query: " + rows.error().text();
    std::string_view name;
    while (outcome.names.size() < conversation.rowsRead && rows->Next()) {
      if (mysql::Status scanned = rows->ScanText(name); !scanned.ok())
        return "scan: " + scanned.error().text();
      outcome.names.emplace_back(name);
    }
    if (rows->Err()) return "rows: " + rows->Err()->text();
    if (mysql::Status closed = rows->Close(); !closed.ok()) return "close: " + closed.error().text();
    return "";
  };
  outcome.told = road();
  size_t kept = handle.pool().idleCount();
  std::vector<UnixPeer::Seen> seen = peer.seen(kept);
  for (size_t i = 0; i < seen.size(); ++i) {
    bool quit = !seen[i].packets.empty() && seen[i].packets.back() == "quit";
    outcome.fates.push_back(!seen[i].closedByClient ? "kept" : quit ? "quit and closed" : "discarded");
  }
  if (!seen.empty()) {
    for (const std::string& packet : seen[0].packets)
      if (packet != "<response>") outcome.sent.push_back(packet);
  }
  outcome.log = logger->messages();
  for (std::string& line : outcome.log) {
    size_t at = line.find(peer.path());
    if (at != std::string::npos) line.replace(at, peer.path().size(), "PEER");
  }
  return outcome;
}

// --- The table ----------------------------------------------------------------------------------

const std::string kOutOfSyncAbove = "commands out of sync. Did you run multiple statements at once?";
const std::string kOutOfSyncBelow = "commands out of sync. You can't run this command now";
const std::string kWriteFailure = "write unix @->PEER: broken pipe";

// Where the road meets a failure of each command: the verification, the query, the rows, the close.
std::string toldAt(Command command) {
  switch (command) {
    case Command::kHead:
    case Command::kLocalFile:
      return "query: ";
    case Command::kRows:
      return "rows: ";
    case Command::kDrain:
      return "close: ";
    default:
      return "ping: ";  // the set-up statements fail the verification, as the ping does
  }
}

bool setUp(Command command) { return command == Command::kPacketLimit || command == Command::kSet; }

struct Told {
  std::string text;
  std::vector<std::string> log;
  std::string fate;
};

// A fault in place of a server's packet, whichever command it hits. A broken stream, a packet that
// is empty or out of sequence, and a read that runs out of time leave the connection unusable; an
// ERR is the server's answer and leaves it sound, except where it stands for a column definition
// or the head's EOF, which leaves the rest of the result unreadable.
Told toldOfRead(FaultKind kind, const Turn::Answer& answer) {
  switch (kind) {
    case FaultKind::kEmpty:
      return {"invalid connection", {"malformed packet"}, "discarded"};
    case FaultKind::kCut:
      return {"invalid connection", {"unexpected EOF"}, "discarded"};
    case FaultKind::kSequenceAbove:
      return {kOutOfSyncAbove, {}, "discarded"};
    case FaultKind::kSequenceBelow:
      return {kOutOfSyncBelow, {}, "discarded"};
    case FaultKind::kTimeout:
      return {"invalid connection", {"read unix @->PEER: i/o timeout"}, "discarded"};
    default:
      break;
  }
  switch (answer.role) {
    case Turn::Answer::Role::kColumn:
      return {"malformed packet", {}, "discarded"};
    case Turn::Answer::Role::kHeadEof:
      return {"column count mismatch: the result announced 1 columns and described 2", {}, "discarded"};
    default:
      break;
  }
  if (answer.command == Command::kLocalFile)
    return {"local file '/etc/passwd' is not registered", {}, "kept"};
  // A failed set-up statement sends the quit command.
  return {kServerError, {}, setUp(answer.command) ? "quit and closed" : "kept"};
}

struct FaultCase {
  std::string name;
  Conversation conversation;
  Fault fault;
  std::vector<size_t> cutLengths;  // of kCut: every length short of the whole frame
  Outcome expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string framed(const std::string& payload) { return std::string(4, '\0') + payload; }

// The client's packets after the login, up to the one of `turn` (included), as the peer names them.
std::vector<std::string> sentUpTo(const Conversation& conversation, size_t turn) {
  std::vector<std::string> sent;
  for (size_t t = 2; t <= turn && t < conversation.turns.size(); ++t) {
    sent.push_back(packetName(conversation.turns[t].client, 0));
  }
  return sent;
}

std::vector<std::string> namesBefore(const Conversation& conversation, size_t turn, size_t packet) {
  std::vector<std::string> names;
  const Turn& t = conversation.turns[turn];
  for (size_t i = 0; i < packet && names.size() < conversation.rowsRead; ++i)
    if (t.answers[i].role == Turn::Answer::Role::kRow && t.command == Command::kHead)
      names.push_back(t.answers[i].payload.substr(1));
  return names;
}

std::vector<FaultCase> faultCases() {
  std::vector<FaultCase> cases;
  const std::vector<std::pair<FaultKind, const char*>> readFaults = {
      {FaultKind::kEmpty, "empty packet"},
      {FaultKind::kCut, "cut"},
      {FaultKind::kSequenceAbove, "sequence above"},
      {FaultKind::kSequenceBelow, "sequence below"},
      {FaultKind::kErr, "ERR"},
      {FaultKind::kTimeout, "read timeout"}};
  for (const Conversation& conversation : conversations()) {
    size_t at = 0;
    for (size_t turn = 0; turn < conversation.turns.size(); ++turn) {
      const Turn& t = conversation.turns[turn];
      std::vector<std::string> sentBefore = sentUpTo(conversation, turn - (turn > 0 ? 1 : 0));
      for (size_t i = 0; i < t.answers.size(); ++i, ++at) {
        const Turn::Answer& answer = t.answers[i];
        if (answer.command == Command::kLogin) continue;  // the login has a table of its own
        if (conversation.writeFaultsOnly) continue;
        for (const auto& [kind, faultName] : readFaults) {
          FaultCase c;
          c.name = std::string(conversation.name) + " " + commandName(answer.command) + " read " +
                   std::to_string(i) + " " + faultName;
          c.conversation = conversation;
          c.fault = {kind, at, 0};
          if (kind == FaultKind::kCut)
            for (size_t length = 0; length < framed(answer.payload).size(); ++length)
              c.cutLengths.push_back(length);
          Told told = toldOfRead(kind, answer);
          c.expected.told = toldAt(answer.command) + told.text;
          c.expected.names = namesBefore(conversation, turn, i);
          c.expected.log = told.log;
          c.expected.fates = {told.fate};
          c.expected.sent = sentUpTo(conversation, turn);
          if (told.fate == "quit and closed") c.expected.sent.push_back("quit");
          cases.push_back(c);
        }
      }
      if (turn < 2) continue;
      // The write of this turn's packet sends nothing: the peer stopped reading.
      FaultCase c;
      c.name = std::string(conversation.name) + " " + commandName(t.command) + " write sends nothing";
      c.conversation = conversation;
      c.fault = {FaultKind::kNotSent, turn, 0};
      c.expected.log = {kWriteFailure};
      c.expected.sent = sentBefore;
      c.expected.fates = {"discarded"};
      if (t.command == Command::kHead) {
        // Nothing of the query went out: it is sent again on a new connection.
        c.expected.told = conversation.cleanTold;
        c.expected.names = namesBefore(conversation, turn, t.answers.size());
        c.expected.fates.push_back("kept");
      } else if (t.command == Command::kLocalFile) {
        c.expected.told = "query: bad connection";  // the query itself had gone out
      } else {
        c.expected.told = "ping: driver: bad connection";
      }
      cases.push_back(c);
      if (t.client.size() > (1u << 20)) {
        // Part of it went out: the server may have seen it, so the connection is broken, not
        // unused.
        FaultCase part;
        part.name = std::string(conversation.name) + " " + commandName(t.command) + " write sends part";
        part.conversation = conversation;
        part.fault = {FaultKind::kSendsPart, turn, 0};
        part.expected = {"ping: invalid connection", {}, {kWriteFailure}, {"discarded"}, sentBefore};
        cases.push_back(part);
      }
    }
  }
  // A command over the packet limit is not sent, and the connection stays usable.
  Conversation limited{"card query", "&maxAllowedPacket=10", {}};
  std::vector<Conversation> all = conversations();
  for (const Turn& turn : all[0].turns)
    if (turn.command != Command::kPacketLimit) limited.turns.push_back(turn);
  FaultCase tooLarge{"card query over the packet limit", limited, {FaultKind::kTooLarge, 0, 0}, {}, {}};
  tooLarge.expected = {"query: packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`",
                       {},
                       {},
                       {"kept"},
                       {"ping"}};
  cases.push_back(tooLarge);
  return cases;
}

class CommandFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CommandFaultTest, EndsAsTheFaultSays) {
  const FaultCase& c = GetParam();
  if (c.fault.kind != FaultKind::kCut) {
    EXPECT_EQ(runRoad(c.conversation, c.fault), c.expected);
    return;
  }
  for (size_t length : c.cutLengths) {
    SCOPED_TRACE("cut after " + std::to_string(length) + " bytes");
    EXPECT_EQ(runRoad(c.conversation, {FaultKind::kCut, c.fault.at, length}), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReadAndWrite, CommandFaultTest, ::testing::ValuesIn(faultCases()),
                         cardroll::testing::NameAfterCase());

// Each conversation, clean, ends as the program's road should: the names, the connection kept.
TEST(CommandFaultTest, CleanConversationsEndWellAndKeepTheConnection) {
  for (const Conversation& conversation : conversations()) {
    SCOPED_TRACE(conversation.name);
    Outcome clean = runRoad(conversation, {});
    EXPECT_EQ(clean.told, conversation.cleanTold);
    EXPECT_EQ(clean.fates, std::vector<std::string>{"kept"});
    EXPECT_TRUE(clean.log.empty()) << clean;
  }
}

// The cursor gives its connection back as soon as it reads the end of the last result, before
// any close; with a further result set announced, only the close reads it and gives it back.
TEST(CommandFaultTest, CursorGivesTheConnectionBackAtTheEndOfTheLastResult) {
  for (bool furtherResult : {false, true}) {
    SCOPED_TRACE(furtherResult ? "a further result set announced" : "one result");
    std::vector<Conversation> all = conversations();
    Conversation conversation = all[0];
    for (const Conversation& c : all)
      if (furtherResult && std::string(c.name) == "drain after one row") conversation = c;
    UnixPeer peer(conversation.turns, {});
    auto logger = std::make_shared<CapturingLogger>();
    auto handle = cardroll::testing::OpenLogged(
        "cards:secret@unix(" + peer.path() + ")/cards?allowNativePasswords=true&maxAllowedPacket=0", logger);
    ASSERT_TRUE(handle.Ping().ok());
    mysql::Result<mysql::ResultRows> rows = handle.Query(kCardQuery);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(handle.pool().idleCount(), 0u) << "lent to the cursor";
    size_t count = 0;
    while (rows->Next()) ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(rows->Err().has_value());
    EXPECT_EQ(handle.pool().idleCount(), furtherResult ? 0u : 1u) << "before the close";
    EXPECT_TRUE(rows->Close().ok());
    EXPECT_EQ(handle.pool().idleCount(), 1u) << "after the close";
  }
}

// The answer to the packet-limit query that the set-up cannot use: the verification fails with
// the reason, and the connection is quit.
struct LimitAnswerCase {
  const char* name;
  std::vector<Turn::Answer> answer;
  std::string told;
};

void PrintTo(const LimitAnswerCase& c, std::ostream* os) { *os << c.name; }

class PacketLimitAnswerTest : public ::testing::TestWithParam<LimitAnswerCase> {};

TEST_P(PacketLimitAnswerTest, FailsTheVerificationAndQuits) {
  const LimitAnswerCase& c = GetParam();
  Conversation conversation = conversations().front();  // the card query
  conversation.turns[2].answers = c.answer;
  Outcome outcome = runRoad(conversation, {});
  EXPECT_EQ(outcome.told, "ping: " + c.told);
  EXPECT_EQ(outcome.fates, std::vector<std::string>{"quit and closed"});
  EXPECT_EQ(outcome.sent, (std::vector<std::string>{"query SELECT @@max_allowed_packet", "quit"}));
}

std::vector<Turn::Answer> limitAnswer(std::vector<std::string> rows, uint16_t endStatus = 0x0002,
                                      std::vector<std::string> after = {}) {
  std::vector<Turn::Answer> answer = {{Command::kPacketLimit, raw("\x01")},
                                      {Command::kPacketLimit, columnDefinition("@@max_allowed_packet")},
                                      {Command::kPacketLimit, eof()}};
  for (const std::string& row : rows) answer.push_back({Command::kPacketLimit, row});
  answer.push_back({Command::kPacketLimit, eof(endStatus)});
  for (const std::string& packet : after) answer.push_back({Command::kPacketLimit, packet});
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PacketLimitAnswerTest,
    ::testing::Values(
        LimitAnswerCase{"no row", limitAnswer({}), "invalid answer to SELECT @@max_allowed_packet: no row"},
        LimitAnswerCase{"two rows", limitAnswer({lengthEncoded("1024"), lengthEncoded("2048")}),
                        "invalid answer to SELECT @@max_allowed_packet: more than one row"},
        LimitAnswerCase{"NULL", limitAnswer({raw("\xfb")}),
                        "invalid answer to SELECT @@max_allowed_packet: \"NULL\""},
        LimitAnswerCase{"not a number", limitAnswer({lengthEncoded("-1")}),
                        "invalid answer to SELECT @@max_allowed_packet: \"-1\""},
        LimitAnswerCase{"zero", limitAnswer({lengthEncoded("0")}),
                        "invalid answer to SELECT @@max_allowed_packet: \"0\""},
        LimitAnswerCase{"row longer than it says", limitAnswer({raw("\x09") + "1024"}), "malformed packet"},
        // The further result set that the rows' end announces is read, and its ERR ends the set-up.
        LimitAnswerCase{
            "further result set refused",
            limitAnswer({lengthEncoded("1024")}, 0x000A, {ErrPayload(1105, "HY000", "Unknown error")}),
            kServerError}),
    cardroll::testing::NameAfterCase());

}  // namespace
