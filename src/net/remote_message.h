// The remote message on TCP port 5105: seven length-prefixed text fields by
// which one machine's starter asks another's to show a patient or study.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class NativeSocket;
class StartOptions;

constexpr std::uint16_t remoteMessagePort = 5105;

// The longest field text a listener accepts; longer lengths are refused before
// anything is allocated. A sender can put at most 30000 bytes in one field.
constexpr std::uint32_t maxRemoteFieldLength = 65536;

constexpr int remoteMessageWrongMagic = 1000;
constexpr int remoteMessageWrongVersion = 1001;
constexpr int fieldLengthPartlySent = -1002;
constexpr int fieldTextPartlySent = -1003;
constexpr int fieldLengthRefused = -4;

// One field frame: 0, or the negative result of `send`, -1002 when the length
// went out only in part, -1003 when the text did.
int sendField(NativeSocket& connection, std::string_view text);

// The whole message; 0, or the result of the first field that failed.
int sendRemoteMessage(NativeSocket& connection, std::string_view head, std::string_view tail,
                      std::string_view passThrough, std::string_view accession,
                      std::string_view studyUids);

// One field frame into `text`: 0, or the failing receive's result (-1 connection
// failed, -2 closed by the peer, -3 10 seconds without data), or -4 for a length
// beyond `maxRemoteFieldLength`.
int readField(NativeSocket& connection, std::string& text);

// The listener's per-connection handler; `context` is the listener's ServiceContext.
// 0 when a message was read and handled; else 1000 (wrong magic), 1001 (wrong
// version) or the failing `readField` result, and the record is left unchanged.
int remoteMessageHandler(NativeSocket& connection, void* context);

// The field-length frame: four bytes, most significant first.
void encodeFieldLength(std::uint32_t length, unsigned char out[4]);
std::uint32_t decodeFieldLength(const unsigned char in[4]);
