// Framing of the remote message on port 5105 and its listener's handler.
#include "net/remote_message.h"

#include "net/native_socket.h"
#include "net/request_handler.h"
#include "net/service_audit.h"
#include "request/start_options.h"
#include "support/log.h"

#include <array>

namespace {

// Given to each receive separately, so a field's length and its text have their own wait and a
// whole message may take far longer.
constexpr int fieldTimeoutMs = 10000;
constexpr std::string_view messageMagic = "OrvaneRemoteMessage";
constexpr std::string_view messageVersion = "Version 1.0";

} // namespace

// Each cast keeps the low eight bits of the shifted value: 300 becomes 0, 0, 1, 44.
void encodeFieldLength(std::uint32_t length, unsigned char out[4]) {
    out[0] = static_cast<unsigned char>(length >> 24);
    out[1] = static_cast<unsigned char>(length >> 16);
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
}

std::uint32_t decodeFieldLength(const unsigned char in[4]) {
    // The bytes are widened before shifting, since a byte of 128 or more moved up 24 bits would
    // not fit a signed int.
    return std::uint32_t(in[0]) << 24 | std::uint32_t(in[1]) << 16 | std::uint32_t(in[2]) << 8 |
           std::uint32_t(in[3]);
}

int sendField(NativeSocket& connection, std::string_view text) {
    // A text the length frame cannot carry is refused like one `send` cannot take.
    if (text.size() > 0x7fffffffu)
        return -1;
    unsigned char frame[4];
    encodeFieldLength(static_cast<std::uint32_t>(text.size()), frame);
    int sent = connection.send(reinterpret_cast<const char*>(frame), 4);
    if (sent < 0)
        return sent;
    if (sent != 4)
        return fieldLengthPartlySent;
    // An empty field consists of its zero length alone.
    if (text.empty())
        return 0;
    int length = static_cast<int>(text.size());
    sent = connection.send(text.data(), length);
    if (sent < 0)
        return sent;
    return sent == length ? 0 : fieldTextPartlySent;
}

// The receiver knows the fields only by position, so this order must match the indexes in
// remoteMessageHandler. A failure ends the sending at once, leaving the peer with an incomplete
// message.
int sendRemoteMessage(NativeSocket& connection, std::string_view head, std::string_view tail,
                      std::string_view passThrough, std::string_view accession,
                      std::string_view studyUids) {
    for (std::string_view field :
         {messageMagic, messageVersion, head, tail, passThrough, accession, studyUids}) {
        int result = sendField(connection, field);
        if (result != 0)
            return result;
    }
    return 0;
}

// The text is emptied first and again when its receive fails, so a caller never gets half a field.
int readField(NativeSocket& connection, std::string& text) {
    text.clear();
    unsigned char frame[4];
    int result = connection.receive(reinterpret_cast<char*>(frame), 4, fieldTimeoutMs, nullptr);
    if (result != 0)
        return result;
    std::uint32_t length = decodeFieldLength(frame);
    // Checked before resize, so that a length sent by the peer cannot decide how much memory is
    // taken. The result shares its number, -4, with ReceiveStopped.
    if (length >= 0x80000000u || length > maxRemoteFieldLength)
        return fieldLengthRefused;
    text.resize(length);
    result =
        connection.receive(text.data(), static_cast<std::int32_t>(length), fieldTimeoutMs, nullptr);
    if (result != 0) {
        text.clear();
        return result;
    }
    return 0;
}

// Collects all seven fields before writing to the shared record, so a broken message leaves the
// previous request's data whole.
int remoteMessageHandler(NativeSocket& connection, void* context) {
    auto& service = *static_cast<ServiceContext*>(context);
    StartOptions& options = service.options;
    std::array<std::string, 7> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        int result = readField(connection, fields[i]);
        if (result != 0) {
            logInfo("Relay request from %s: no complete message (%s)\n",
                    peerText(connection).c_str(), relayEndReason(result).c_str());
            return result;
        }
        // Magic and version are tested as soon as each arrives, so a foreign client is turned away
        // without waiting for the remaining fields.
        int wrong = i == 0 && fields[0] != messageMagic     ? remoteMessageWrongMagic
                    : i == 1 && fields[1] != messageVersion ? remoteMessageWrongVersion
                                                            : 0;
        if (wrong != 0) {
            logInfo("Relay request from %s: no complete message (%s)\n",
                    peerText(connection).c_str(), relayEndReason(wrong).c_str());
            return wrong;
        }
    }
    // Head "123" and tail "45" become "123-45". Field 4, the sender's pass-through text, is read
    // to keep the positions right but is not stored.
    options.patientId = fields[2] + "-" + fields[3];
    options.accessionNumber = fields[5];
    options.studyUids = fields[6];
    logInfo("Relay request from %s: show %s\n", peerText(connection).c_str(),
            requestedStudy(options).c_str());
    // Uses the record just filled. The result is dropped, so 0 below means that the message was
    // read, not that a viewer started.
    service.startRequest(options);
    return 0;
}
