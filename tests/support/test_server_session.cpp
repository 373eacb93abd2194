/*
 * Plays the server's side of one MySQL connection according to a script. Run goes from greeting
 * and login to the command loop, and the session ends by an exception that unwinds to Run, whether
 * the client leaves, the server stops or the script cuts. Replies normally pass through sendPacket
 * and requests through readPacket, which keep the sequence number, count packets and trigger
 * scripted faults; beneath them writeBytes and readBytes choose plain socket or TLS by whether
 * ssl_ is set. What happened is written to a connection record shared under a mutex, and scramble_
 * links the greeting or method switch to the later password check.
 */
#include "tests/support/test_server_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>

#include "tests/support/test_server_crypto.h"

namespace cardroll::testing {
namespace {

constexpr uint32_t kClientConnectWithDb = 0x8;
constexpr uint32_t kClientSsl = 0x800;
constexpr uint32_t kClientSecureConnection = 0x8000;
constexpr uint32_t kClientPluginAuth = 0x80000;
constexpr uint32_t kClientConnectAttrs = 0x100000;
constexpr uint32_t kClientPluginAuthLenencData = 0x200000;
constexpr uint16_t kStatusAutocommit = 0x0002;
// Set by MySQL on the card query's EOF packets, which read the whole table without an index.
constexpr uint16_t kStatusNoIndexUsed = 0x0020;
// Set on the EOF that closes a result set when another one follows it.
constexpr uint16_t kStatusMoreResults = 0x0008;

// Thrown to end a connection: the client went away, the server stops, or the script cuts.
struct ConnectionEnded {};

// Writes the lowest byte first, as the protocol does: 300 in two bytes is 2C 01. Bits above the
// given width are dropped.
void putInt(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putLenenc(std::string& out, uint64_t value) {
  // One byte holds values up to 250, because larger first bytes are markers: 251 is sent as FC FB
  // 00 and 70000 as FD 70 11 01.
  if (value < 251) {
    putInt(out, value, 1);
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xFC));
    putInt(out, value, 2);
  } else if (value < 0x1000000) {
    out.push_back(static_cast<char>(0xFD));
    putInt(out, value, 3);
  } else {
    out.push_back(static_cast<char>(0xFE));
    putInt(out, value, 8);
  }
}

void putLenencText(std::string& out, const std::string& text) {
  putLenenc(out, text.size());
  out += text;
}

// Reads the client's fields; every read past the end throws, which the caller treats as malformed.
class Reader {
 public:
  // Keeps a reference, not a copy, so the string must outlive the Reader.
  explicit Reader(const std::string& data) : data_(data) {}
  bool atEnd() const { return pos_ >= data_.size(); }
  uint64_t integer(int bytes) {
    need(static_cast<size_t>(bytes));
    uint64_t value = 0;
    // The unsigned cast keeps a byte such as 0xFF from being sign-extended over the higher bytes.
    for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(data_[pos_++])} << (8 * i);
    return value;
  }
  uint64_t lenenc() {
    uint64_t first = integer(1);
    // 0xFB and 0xFF are no length prefixes: 0xFB stands for NULL in a row. Both fall through to
    // the throw.
    if (first < 0xFB) return first;
    if (first == 0xFC) return integer(2);
    if (first == 0xFD) return integer(3);
    if (first == 0xFE) return integer(8);
    throw ConnectionEnded{};
  }
  std::string bytes(size_t count) {
    need(count);
    std::string out = data_.substr(pos_, count);
    pos_ += count;
    return out;
  }
  std::string lenencText() { return bytes(lenenc()); }
  std::string nulText() {
    size_t end = data_.find('\0', pos_);
    if (end == std::string::npos) throw ConnectionEnded{};
    std::string out = data_.substr(pos_, end - pos_);
    // Steps over the NUL, so the next read starts at the following field.
    pos_ = end + 1;
    return out;
  }
  // A NUL-terminated text that may also end with the packet.
  std::string nulTextOrRest() {
    if (data_.find('\0', pos_) == std::string::npos) return bytes(data_.size() - pos_);
    return nulText();
  }

 private:
  void need(size_t count) const {
    if (pos_ + count > data_.size()) throw ConnectionEnded{};
  }
  const std::string& data_;
  size_t pos_ = 0;
};

// Takes off one NUL at most, so answers with and without a terminator compare alike.
std::string withoutTrailingNul(const std::string& text) {
  if (!text.empty() && text.back() == '\0') return text.substr(0, text.size() - 1);
  return text;
}

// The statement without surrounding blanks and its final semicolons, for matching.
std::string normalized(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  // Blanks and semicolons go in one loop, so a mixed tail is removed whole: " SELECT 1 ; ; "
  // becomes "SELECT 1".
  while (end > begin && (std::isspace(static_cast<unsigned char>(text[end - 1])) || text[end - 1] == ';'))
    --end;
  return text.substr(begin, end - begin);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  // Without this check std::equal would read past the end of a text shorter than the prefix.
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

std::string columnDefinition(const Column& column) {
  std::string out;
  putLenencText(out, "def");
  putLenencText(out, column.schema);
  putLenencText(out, column.table);
  putLenencText(out, column.orgTable);
  putLenencText(out, column.name);
  putLenencText(out, column.orgName);
  // The length of the fixed fields that follow: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes. It must change
  // if they do.
  putLenenc(out, 0x0C);
  putInt(out, column.charset, 2);
  putInt(out, column.length, 4);
  putInt(out, column.type, 1);
  putInt(out, column.flags, 2);
  putInt(out, column.decimals, 1);
  putInt(out, 0, 2);
  return out;
}

}  // namespace

Session::Session(SessionContext context) : context_(context), script_(*context.script) {}

Session::~Session() {
  // SSL_set_fd attaches the socket without handing over ownership, so freeing the TLS object
  // leaves the descriptor open.
  if (ssl_ != nullptr) SSL_free(ssl_);
}

template <typename F>
void Session::update(F&& change) {
  std::lock_guard lock(*context_.mutex);
  change(*context_.record);
}

void Session::Run() {
  try {
    // The cut comes before the greeting, so the client sees a connection that closes without a
    // byte.
    if (script_.greeting.closeAtOnce.Includes(context_.index)) cut();
    serveLogin();
    // Returns only by throwing, so the handlers below are the normal way out.
    serveCommands();
  } catch (const ConnectionEnded&) {
  } catch (const std::exception&) {
    // Anything unexpected ends this connection only, never the test process.
  }
  ::shutdown(context_.fd, SHUT_RDWR);
}

// --- Transport -------------------------------------------------------------

void Session::cut() {
  ::shutdown(context_.fd, SHUT_RDWR);
  // The throw means cut never returns, and callers rely on that to go no further. Under TLS no
  // closing alert is sent, so the client sees the stream simply break off.
  throw ConnectionEnded{};
}

// The kernel holds back partial segments from here on. Nothing takes the cork out again, so use it
// only just before cut, whose shutdown pushes the data out.
void Session::cork() {
  int on = 1;
  ::setsockopt(context_.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

// Marks the end as the client's doing, for a quit command or an end of stream; cut and a stop
// leave the flag alone.
void Session::clientGone() {
  update([](ConnectionRecord& record) { record.closedByClient = true; });
  throw ConnectionEnded{};
}

void Session::writeBytes(const std::string& bytes) {
  // Recorded before sending, so a client that has the answer can already find it in the record.
  // The bytes are kept unencrypted under TLS too, and stay recorded if the send fails.
  update([&](ConnectionRecord& record) { record.serverBytes += bytes; });
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = 0;
    if (ssl_ != nullptr) {
      n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would kill the process.
      n = ::send(context_.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) throw ConnectionEnded{};
    done += static_cast<size_t>(n);
  }
}

void Session::waitReadable() {
  // OpenSSL may already hold decrypted bytes that poll cannot see; waiting on the socket then
  // could block for good.
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return;
  pollfd fds[2] = {{context_.fd, POLLIN, 0}, {context_.stopFd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) throw ConnectionEnded{};
  }
  // Checked before any reading, so a stop wins even when client data is waiting.
  if (fds[1].revents != 0) throw ConnectionEnded{};
}

std::string Session::readBytes(size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  // Reads exactly count bytes and never more. That keeps a TLS hello that follows the SSL request
  // in the socket for SSL_accept. A count of zero returns at once, without waiting.
  while (done < count) {
    waitReadable();
    ssize_t n = 0;
    if (ssl_ != nullptr) {
      n = SSL_read(ssl_, out.data() + done, static_cast<int>(count - done));
      // The socket can be readable without a complete piece of application data; go back to
      // waiting instead of failing.
      if (n <= 0 && SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_WANT_READ) continue;
    } else {
      n = ::recv(context_.fd, out.data() + done, count - done, 0);
      if (n < 0 && errno == EINTR) continue;
    }
    // An orderly end is recorded as closed by the client; a read error ends the session without
    // that mark.
    if (n == 0) clientGone();
    if (n < 0) throw ConnectionEnded{};
    done += static_cast<size_t>(n);
  }
  return out;
}

// --- Packets ---------------------------------------------------------------

bool Session::faultAt(Fault::Kind kind, int packet) const {
  // The callers raise their counter before asking, so the packet in hand is included in the number
  // compared here.
  return std::any_of(script_.faults.begin(), script_.faults.end(), [&](const Fault& fault) {
    return fault.kind == kind && fault.packet == packet && fault.connections.Includes(context_.index);
  });
}

void Session::sendPacket(const std::string& payload) {
  ++serverPackets_;
  std::string frame;
  // The header is a three-byte length and a sequence byte. Payloads are not split, so one must
  // stay below 0xFFFFFF bytes.
  putInt(frame, payload.size(), 3);
  putInt(frame, sequence_++, 1);
  frame += payload;
  if (faultAt(Fault::Kind::InServerPacket, serverPackets_)) {
    // Sends half the frame and then closes. An OK packet has 7 payload bytes, so its frame is 11
    // and the client gets 5: the header and one byte.
    writeBytes(frame.substr(0, std::max<size_t>(1, frame.size() / 2)));
    cut();
  }
  writeBytes(frame);
  if (faultAt(Fault::Kind::AfterServerPacket, serverPackets_)) cut();
}

ClientPacket Session::readPacket() {
  std::string header = readBytes(4);
  size_t length = Reader(header).integer(3);
  ClientPacket packet{static_cast<uint8_t>(header[3]), readBytes(length)};
  // The reply continues from the client's number, so a command numbered 0 is answered from 1. The
  // client's number is taken as it comes, without a check.
  sequence_ = static_cast<uint8_t>(packet.sequence + 1);
  ++clientPackets_;
  // Packets up to and including the handshake response are left out; later login answers and
  // commands are recorded, even when the fault below cuts the connection.
  if (handshakeDone_) update([&](ConnectionRecord& record) { record.packets.push_back(packet); });
  if (faultAt(Fault::Kind::AfterClientPacket, clientPackets_)) cut();
  return packet;
}

void Session::sendOk() {
  // Header 0, no affected rows, no insert id, then status and a warning count of zero: 7 bytes in
  // all.
  std::string out(1, '\0');
  putLenenc(out, 0);
  putLenenc(out, 0);
  putInt(out, kStatusAutocommit, 2);
  putInt(out, 0, 2);
  sendPacket(out);
}

void Session::sendErr(const ErrPacket& err) {
  std::string out(1, static_cast<char>(0xFF));
  putInt(out, err.code, 2);
  // The "#" marks a state, so it is left out together with an empty one.
  if (!err.sqlState.empty()) out += "#" + err.sqlState;
  out += err.message;
  sendPacket(out);
}

void Session::sendEof(uint16_t status) {
  std::string out(1, static_cast<char>(0xFE));
  putInt(out, 0, 2);
  putInt(out, status, 2);
  sendPacket(out);
}

// --- Login -----------------------------------------------------------------

void Session::serveLogin() {
  const GreetingScript& greet = script_.greeting;
  // Must be set before greeting() is built, and is kept because verify computes the expected
  // answer from it.
  scramble_ = greet.scramble.empty() ? crypto::RandomScramble(greet.scrambleLength) : greet.scramble;
  if (greet.error) {
    sendErr(*greet.error);
    cut();
  }
  // This call ends in stall, so the normal greeting below is not reached.
  if (greet.beyondOneFrame) sendGreetingBeyondOneFrame();
  sendPacket(greeting());
  readHandshake();
  const AccountScript& account = script_.account;
  // Works on a copy taken under the lock, so that the mutex is not held during the network
  // exchanges that follow.
  ConnectionRecord record = [&] {
    std::lock_guard lock(*context_.mutex);
    return *context_.record;
  }();
  user_ = record.user;
  std::string method = record.authMethod.empty() ? "mysql_native_password" : record.authMethod;
  std::string response = record.authResponse;
  // The account's method decides. A client that offered another one is asked again, and its first
  // response is dropped.
  if (method != account.method) {
    method = account.method;
    response = switchMethod();
  }
  // The user is compared first, so for a wrong name verify is not run and its extra packets are
  // not exchanged.
  if (user_ != account.user || !verify(method, response)) {
    sendErr(AccessDenied(user_));
    cut();
  }
  // Reached only with correct credentials; this is a refusal after a successful check.
  if (account.loginError) {
    sendErr(*account.loginError);
    cut();
  }
  sendOk();
  update([](ConnectionRecord& r) { r.authenticated = true; });
}

void Session::sendGreetingBeyondOneFrame() {
  // A frame of exactly this length tells the client that the payload continues in another frame.
  constexpr size_t kFullFrame = 0xFFFFFF;
  std::string frames;
  putInt(frames, kFullFrame, 3);
  putInt(frames, sequence_++, 1);
  frames += greeting();
  // Four header bytes plus a full payload: the greeting stands at the front and filler takes the
  // rest.
  frames.resize(4 + kFullFrame, 'x');
  // Announces 4096 more bytes that are never sent, so a client that tries to join the frames is
  // left waiting. Writing directly also keeps these frames out of the packet count used for
  // faults.
  putInt(frames, 4096, 3);
  putInt(frames, sequence_++, 1);
  writeBytes(frames);
  stall();
}

std::string Session::greeting() const {
  const GreetingScript& greet = script_.greeting;
  uint32_t caps = greet.capabilities.value_or(DefaultServerCapabilities(script_.tls));
  std::string out;
  putInt(out, greet.protocolVersion, 1);
  out += greet.serverVersion;
  out.push_back('\0');
  // Connection ids start at 1 for index 0.
  putInt(out, static_cast<uint64_t>(context_.index) + 1, 4);
  // The first part always takes 8 bytes, with NULs filling up a shorter scramble.
  std::string part1 = scramble_.substr(0, std::min<size_t>(8, scramble_.size()));
  part1.resize(8, '\0');
  out += part1;
  out.push_back('\0');
  // The capabilities travel in two halves, the low 16 bits here and the high 16 after the status.
  putInt(out, caps & 0xFFFF, 2);
  putInt(out, 255, 1);
  putInt(out, kStatusAutocommit, 2);
  putInt(out, caps >> 16, 2);
  // The length includes the closing NUL, so a 20-byte scramble is announced as 21.
  putInt(out, (caps & kClientPluginAuth) ? scramble_.size() + 1 : 0, 1);
  out += std::string(10, '\0');
  if (caps & kClientSecureConnection) {
    std::string part2 = scramble_.size() > 8 ? scramble_.substr(8) : std::string();
    part2.push_back('\0');
    // The second part has at least 13 bytes: a 20-byte scramble leaves 12 plus the NUL, which fits
    // exactly.
    if (part2.size() < 13) part2.resize(13, '\0');
    out += part2;
  }
  if ((caps & kClientPluginAuth) && greet.authMethod) {
    out += *greet.authMethod;
    out.push_back('\0');
  }
  return out;
}

void Session::readHandshake() {
  ClientPacket packet = readPacket();
  // A request for TLS is just the fixed head, 4 + 4 + 1 + 23 = 32 bytes, with no user name. After
  // the TLS handshake the client sends its full response, which replaces this packet.
  if (packet.payload.size() == 32 && (Reader(packet.payload).integer(4) & kClientSsl)) {
    update([](ConnectionRecord& r) { r.sslRequested = true; });
    if (!script_.tls) cut();
    startTls();
    packet = readPacket();
  }
  // Only parsing is inside the try: a malformed response gets an error packet, while a client that
  // vanished during readPacket gets none.
  try {
    parseHandshake(packet.payload);
  } catch (const ConnectionEnded&) {
    sendErr({1043, "08S01", "Bad handshake"});
    cut();
  }
  handshakeDone_ = true;
}

void Session::startTls() {
  // From here on ssl_ is set, so reads and writes go through TLS.
  ssl_ = SSL_new(crypto::ServerTlsContext(script_.tlsForOtherHost));
  SSL_set_fd(ssl_, context_.fd);
  if (SSL_accept(ssl_) != 1) cut();
}

void Session::parseHandshake(const std::string& payload) {
  Reader in(payload);
  // Filled locally first, so a response that breaks off halfway leaves the shared record as it
  // was.
  ConnectionRecord parsed;
  parsed.capabilities = static_cast<uint32_t>(in.integer(4));
  parsed.maxPacketSize = static_cast<uint32_t>(in.integer(4));
  parsed.charset = static_cast<uint8_t>(in.integer(1));
  in.bytes(23);
  parsed.user = in.nulText();
  // The capabilities decide how the response's length is given: length-encoded, in one byte, or by
  // a closing NUL. The wrong choice would shift every later field.
  if (parsed.capabilities & kClientPluginAuthLenencData) {
    parsed.authResponse = in.lenencText();
  } else if (parsed.capabilities & kClientSecureConnection) {
    parsed.authResponse = in.bytes(in.integer(1));
  } else {
    parsed.authResponse = in.nulText();
  }
  if (parsed.capabilities & kClientConnectWithDb) parsed.database = in.nulTextOrRest();
  if ((parsed.capabilities & kClientPluginAuth) && !in.atEnd()) parsed.authMethod = in.nulTextOrRest();
  if ((parsed.capabilities & kClientConnectAttrs) && !in.atEnd()) {
    // A named string, because the Reader below refers to it.
    std::string block = in.lenencText();
    Reader attrs(block);
    while (!attrs.atEnd()) {
      // Read in its own statement: the evaluation order of two arguments in one call is not fixed,
      // and name and value could change places.
      std::string name = attrs.lenencText();
      parsed.attributes.emplace_back(name, attrs.lenencText());
    }
  }
  // Copies field by field, since the record already holds the bytes sent and the TLS flag, which a
  // whole assignment would wipe.
  update([&](ConnectionRecord& r) {
    r.handshakeReceived = true;
    r.capabilities = parsed.capabilities;
    r.maxPacketSize = parsed.maxPacketSize;
    r.charset = parsed.charset;
    r.user = parsed.user;
    r.authResponse = parsed.authResponse;
    r.database = parsed.database;
    r.authMethod = parsed.authMethod;
    r.attributes = parsed.attributes;
  });
}

// Asks the client to answer for the account's own method; returns its answer.
std::string Session::switchMethod() {
  const AccountScript& account = script_.account;
  // The short form is a lone 0xFE with no method name or scramble, so the answer is checked
  // against the greeting's scramble.
  if (account.method == "mysql_old_password" && account.oldPasswordShortSwitch) {
    sendPacket(std::string(1, static_cast<char>(0xFE)));
    return readPacket().payload;
  }
  size_t length = account.method == "client_ed25519" ? 32 : account.method == "mysql_old_password" ? 8 : 20;
  // Replaces the greeting's scramble, so that verify checks the answer against the one sent here.
  scramble_ = crypto::RandomScramble(length);
  std::string out(1, static_cast<char>(0xFE));
  out += account.method;
  out.push_back('\0');
  out += scramble_;
  // Ed25519 signs exactly the 32 bytes, so that scramble goes without the usual NUL.
  if (account.method != "client_ed25519") out.push_back('\0');
  sendPacket(out);
  return readPacket().payload;
}

// The SHA-2 methods may exchange further packets in here, before serveLogin sends the final OK or
// error.
bool Session::verify(const std::string& method, const std::string& response) {
  if (method == "mysql_native_password") return verifyNative(response);
  if (method == "mysql_old_password") return verifyOldPassword(response);
  if (method == "mysql_clear_password") return verifyClearPassword(response);
  if (method == "client_ed25519") return verifyEd25519(response);
  if (method == "caching_sha2_password") return verifyCachingSha2(response);
  if (method == "sha256_password") return verifySha256(response);
  return false;  // a method the server does not know cannot succeed
}

bool Session::verifyNative(const std::string& response) const {
  return response == crypto::NativePasswordAnswer(script_.account.password, scramble_);
}

bool Session::verifyOldPassword(const std::string& response) const {
  // A real answer has no NUL in it, so removing a trailing one cannot damage it.
  return withoutTrailingNul(response) == crypto::OldPasswordAnswer(script_.account.password, scramble_);
}

bool Session::verifyClearPassword(const std::string& response) const {
  return withoutTrailingNul(response) == script_.account.password;
}

bool Session::verifyEd25519(const std::string& response) const {
  return crypto::VerifyEd25519(script_.account.password, scramble_, response);
}

bool Session::verifyCachingSha2(const std::string& response) {
  const AccountScript& account = script_.account;
  // Sends the scripted byte after 0x01, waits for one more packet and then refuses, whatever the
  // password was.
  if (account.badContinuation) {
    sendPacket(std::string{'\x01', static_cast<char>(*account.badContinuation)});
    readPacket();
    return false;
  }
  if (account.cached) {
    // The fast path: only here is the hashed response looked at. 0x01 0x03 reports success, and
    // the OK packet still follows from serveLogin.
    if (response != crypto::CachingSha2Answer(account.password, scramble_)) return false;
    sendPacket(std::string{'\x01', '\x03'});
    return true;
  }
  sendPacket(std::string{'\x01', '\x04'});
  return fullAuthentication();
}

// After 0x01 0x04: clear text over a secure transport, else RSA on request.
bool Session::fullAuthentication() {
  std::string answer = readPacket().payload;
  // Here 0x02 asks for the public key; verifySha256 expects 0x01 for the same request.
  if (answer == std::string(1, '\x02')) {
    sendPublicKey();
    return receiveEncryptedPassword();
  }
  return secureTransport() && answer == script_.account.password + '\0';
}

bool Session::verifySha256(const std::string& response) {
  const std::string& password = script_.account.password;
  if (response == std::string(1, '\x01')) {
    sendPublicKey();
    return receiveEncryptedPassword();
  }
  // An empty password may arrive as nothing or as a lone NUL, and is accepted on any transport.
  if (password.empty() && (response.empty() || response == std::string(1, '\0'))) return true;
  return secureTransport() && response == password + '\0';
}

void Session::sendPublicKey() {
  // Only Pem gives a usable answer. The other two script a wrong first byte or a text that is no
  // key, and the caller still waits for the client's next packet.
  switch (script_.account.keyAnswer) {
    case KeyAnswer::Pem:
      sendPacket("\x01" + crypto::RsaPublicKeyPem());
      break;
    case KeyAnswer::NotStartingWith01:
      sendPacket("\x02" + crypto::RsaPublicKeyPem());
      break;
    case KeyAnswer::NoPem:
      sendPacket("\x01this is no public key");
      break;
  }
}

bool Session::receiveEncryptedPassword() {
  std::optional<std::string> plain = crypto::RsaDecrypt(readPacket().payload);
  // The client masks the password and its NUL with the 20 scramble bytes, repeated as needed,
  // before encrypting. The same XOR undoes that, and a failed decryption counts as a wrong
  // password.
  return plain && crypto::XorCyclic(*plain, scramble_.substr(0, 20)) == script_.account.password + '\0';
}

// --- Commands --------------------------------------------------------------

void Session::serveCommands() {
  for (;;) {
    ClientPacket packet = readPacket();
    uint8_t command = packet.payload.empty() ? 0 : static_cast<uint8_t>(packet.payload[0]);
    // Tested before the command byte, because an empty payload has none and the 0 above is only a
    // placeholder.
    if (packet.payload.empty()) {
      sendErr({1047, "08S01", "Unknown command"});
    } else if (command == 0x01) {
      clientGone();
    } else if (command == 0x0E) {
      bool closing = script_.closeAfterPing.Includes(context_.index);
      // Corked, the answer leaves in one segment with the FIN, so the client finds the connection
      // closed as soon as it has read the answer: a program that runs straight on meets it too.
      if (closing) cork();
      if (script_.pingError) {
        sendErr(*script_.pingError);
      } else {
        sendOk();
      }
      if (closing) cut();
    } else if (command == 0x03) {
      answerQuery(packet.payload.substr(1));
    } else if (command == 0x02) {
      // Any database name is accepted.
      sendOk();
    } else {
      sendErr({1047, "08S01", "Unknown command"});
    }
  }
}

void Session::answerQuery(const std::string& text) {
  // Scripted errors match the raw text exactly, before blanks and semicolons are stripped: an
  // entry "SELECT 1" does not catch "SELECT 1;".
  for (const auto& [statement, err] : script_.statementErrors) {
    if (statement == text) return sendErr(err);
  }
  std::string statement = normalized(text);
  if (equalsNoCase(statement, "SELECT @@max_allowed_packet")) return answerMaxPacket();
  // Compared with case, unlike the statement above; a different spelling just gets an OK.
  if (statement == "SELECT Name FROM CardPrinting") return answerCardQuery();
  if (startsWithNoCase(statement, "SET ") && script_.setError) return sendErr(*script_.setError);
  sendOk();
}

void Session::answerMaxPacket() {
  const MaxPacketScript& max = script_.maxPacket;
  if (max.error) return sendErr(*max.error);
  Column column;
  column.name = column.orgName = "@@max_allowed_packet";
  column.table = column.orgTable = column.schema = "";
  column.type = 8;                 // LONGLONG
  column.flags = 0x0020 | 0x0080;  // UNSIGNED, BINARY
  column.charset = 63;
  column.length = 20;
  ResultSet result;
  // Repeats the same column; the count is independent of the number of cells in the rows, so a
  // script can make them disagree.
  result.columns = std::vector<Column>(max.columnCount, column);
  result.rows = max.rows.value_or(std::vector<Row>{{max.value}});
  sendHead(result);
  sendRows(result, kStatusAutocommit);
}

void Session::answerCardQuery() {
  const CardQueryScript& query = script_.cardQuery;
  if (query.headError) return sendErr(*query.headError);
  if (query.localFile) return answerLocalFile(*query.localFile);
  // For the EOF after the rows only; the one after the column definitions does not carry the
  // more-results flag.
  uint16_t status =
      kStatusAutocommit | kStatusNoIndexUsed | (query.moreResults.empty() ? 0 : kStatusMoreResults);
  const ResultSet& result = query.result;
  sendHead(result, kStatusAutocommit | kStatusNoIndexUsed);
  for (size_t i = 0; i < result.rows.size(); ++i) {
    // Tested before row i is sent, so 0 cuts before the first row and 2 after rows 0 and 1.
    if (query.dropAfterRows == i) cut();
    if (query.stallAfterRows == i) stall();
    // The error takes the place of row i and ends the answer: no EOF and no further result sets
    // follow.
    if (query.errorAtRow == i) return sendErr(query.rowError);
    // Later packets go on counting from the shifted number.
    if (query.wrongSequenceAtRow == i) sequence_ = static_cast<uint8_t>(sequence_ + query.sequenceOffset);
    sendRow(result.rows[i]);
  }
  // The loop never reaches this index, so the case "after the last row, before the EOF" is handled
  // here.
  if (query.dropAfterRows == result.rows.size()) cut();
  if (query.stallAfterRows == result.rows.size()) stall();
  sendEof(status);
  for (size_t i = 0; i < query.moreResults.size(); ++i) {
    // With two further sets, the first closes with the more-results flag and the second without
    // it.
    bool last = i + 1 == query.moreResults.size();
    sendHead(query.moreResults[i]);
    sendRows(query.moreResults[i], kStatusAutocommit | (last ? 0 : kStatusMoreResults));
  }
}

// The client must answer with an empty packet (no file); anything before it is taken as file data.
void Session::answerLocalFile(const std::string& name) {
  sendPacket("\xFB" + name);
  // Reading also moves the sequence number on, so the reply below follows the client's last
  // packet.
  while (!readPacket().payload.empty()) {
  }
  if (script_.cardQuery.localFileError) return sendErr(*script_.cardQuery.localFileError);
  sendOk();
}

void Session::sendHead(const ResultSet& result, uint16_t status) {
  std::string count;
  // The script may announce a count that differs from the definitions actually sent.
  putLenenc(count, result.announcedColumnCount.value_or(result.columns.size()));
  sendPacket(count);
  for (const Column& column : result.columns) sendPacket(columnDefinition(column));
  sendEof(status);
}

void Session::sendRow(const Row& row) {
  std::string out;
  for (const Cell& cell : row) {
    // NULL is the single byte 0xFB, while an empty text is a length of 0.
    if (cell) {
      putLenencText(out, *cell);
    } else {
      out.push_back(static_cast<char>(0xFB));
    }
  }
  sendPacket(out);
}

void Session::sendRows(const ResultSet& result, uint16_t closingStatus) {
  for (const Row& row : result.rows) sendRow(row);
  sendEof(closingStatus);
}

// Answers nothing more until the client goes away or the server stops.
void Session::stall() {
  // Leaves only by an exception. Packets are read but not interpreted, so a quit command alone
  // does not end it; the closed socket does.
  for (;;) readPacket();
}

}  // namespace cardroll::testing
