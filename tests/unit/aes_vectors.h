// Made by make_aes_vectors.py with
// openssl enc -aes-128-cbc -md sha256 -pbkdf2 -iter 1000 -salt -base64 -A.
#pragma once

namespace aes_vectors {

// The blocks below depend on these passphrases; changing either one means encrypting its blocks
// again.
constexpr const char* outerPassphrase = "c2s5PV37VON0HY94pBLtNVJoe2RrqRDc";
// Opens the payload blocks, and is itself the plain text expected from sealedInnerPassphrase.
constexpr const char* innerPassphrase = "dGGbzW1ior2oww0jPLFmcMsa";
// The inner passphrase, encrypted with the outer one.
constexpr const char* sealedInnerPassphrase =
    "U2FsdGVkX1+SmTN0qpZmxYBVDcMNAfmy2o90fcNdKonHGeI9GX7Ua+2pMH++U6VP";
// The inner passphrase, encrypted with another outer one.
constexpr const char* sealedWithOtherPassphrase =
    "U2FsdGVkX18SezvOSuVNN9Ww3rV4u+kvhvOwwDpTFyRNbQa7shWt/vSpEgG5UBRd";

// Plain texts and their blocks, encrypted with the inner passphrase.
constexpr const char* jsonPlain = "{\"PatientID\":\"123456-7890\",\"AccessionNumber\":\"A1\"}";
// 108 characters decode to 80 bytes: 16 of header and salt, and 64 for the 50 characters of JSON
// with padding. The tests cut this text at 40 and 64 characters, so a replacement must be longer
// than that.
constexpr const char* json =
    "U2FsdGVkX18oCjNrx5pwQL3LkkU/0Cs6xgYHOsf7fZ6pQx0waxjMuXhR47qX+oKu9UxSHItqgtI1+rAmu/"
    "tNtdhFXlDu+5As5TeFlYJo4vY=";
// The octal escapes are the two UTF-8 bytes that the parser test writes as \xc3\xbc. The patient
// ID comes twice, in different case, to show which one wins.
constexpr const char* jsonAllKeysPlain =
    "{\"StudyInstanceUID\":\"1.2.3 4.5\",\"User\":\"dr "
    "x\",\"Other\":[1,{\"a\":2}],\"patientID\":\"first\",\"PATIENTID\":\"M\303\274ller\","
    "\"accessionnumber\":\"A 2\"}";
constexpr const char* jsonAllKeys =
    "U2FsdGVkX19m2dHs34zM1S+nr3x+M0KtB/9a7NOUdSrLeb/"
    "hFbcYYSpzUq6SZCxmnzYc7depEgdqIe0A9PSL3L4To+"
    "6FtJKHbWYMflxhrVLRRMFlmx8RkZu8bUayKxp6rPDZH1IgrABgmNP6/"
    "JL1ZOwLt127AfZa1Rb1sygxmlQpzSqefns9YPn6pvEW2SRnpfoBhluOdYVC6YVKItr8rQ==";
// The value is false on purpose: the test expects terminate to be set all the same.
constexpr const char* jsonTerminatePlain = "{\"patientid\":\"1\",\"terminate\":false}";
constexpr const char* jsonTerminate =
    "U2FsdGVkX19Wqt9vWe4Bv0f8oEXEBMwVXyYbrs2auQ3c2M6LnrKHz7BmqvntcSjhzerRjUAQDF4RGJ0lQgESvQ==";
// The blanks before the brace must not keep the text from being taken as JSON.
constexpr const char* jsonLeadingBlanksPlain = "  {\"PatientID\":\"7\"}";
constexpr const char* jsonLeadingBlanks =
    "U2FsdGVkX18dyAwlokz7CjDgKjLRffIOVhXoNUTUFJ3YW8ZcFNbUZYTM5tz+lUbF";
// A number where a string is needed, as the very first member, so no option is set.
constexpr const char* jsonNumberPlain = "{\"PatientID\":123}";
constexpr const char* jsonNumber =
    "U2FsdGVkX18F5TZ92IzBe+xNIKtfgzi8bi63qE5i8rmZrMFq94A7tWO6Hxb4smdu";
// The wrong type stands in the middle, which shows both what is kept and what is no longer read.
constexpr const char* jsonStopsAtWrongTypePlain =
    "{\"PatientID\":\"1\",\"AccessionNumber\":2,\"User\":\"u\"}";
constexpr const char* jsonStopsAtWrongType =
    "U2FsdGVkX1/ccMFSBauOrNH1meNSW/Ra3mw0flbfKvLVziwe/"
    "KTBvTPyRJ6gxC6+9wrXstEqWjbDze1rzO9xd1bewF8WuHWEUut8L52TmKM=";
// The value is a nested object, which has to be skipped as a whole.
constexpr const char* jsonTerminateOfAnyTypePlain = "{\"Terminate\":{\"x\":[1]}}";
constexpr const char* jsonTerminateOfAnyType =
    "U2FsdGVkX1+V6R5vnNBj0GKQF/VPP2pTItWIGjckuj4Az8SrLUkq8TB0ffLmuz+f";
// The leading blank must be gone from rawArguments after parsing.
constexpr const char* commandLinePlain = " -patid 1 -acc 2";
constexpr const char* commandLine =
    "U2FsdGVkX19XIGWbtjXMZCCgtgvBj2OL+quhRlzXiJryzN+9ZGJubHk7nGYjydZr";
constexpr const char* commandLineWithKeyPlain = "-patid 1 -key geheim -- -x y";
constexpr const char* commandLineWithKey =
    "U2FsdGVkX1+UKytgLLFCJ63jxdewWlt7TA1SxKJQHpANSOPYGAdzEtQh8dlkBGfM";
// Option names are matched by case, so -PATID is refused and the ID stays 1.
constexpr const char* commandLineErrorPlain = "-patid 1 -PATID 2";
constexpr const char* commandLineError =
    "U2FsdGVkX19B/Ywu7RTftls99stvBki4wL65zdn2HKKpP/EgRkwaOmAeobBgT04J";
constexpr const char* commandLineTerminatePlain = "-terminate";
constexpr const char* commandLineTerminate = "U2FsdGVkX1/njoZC5xZC/SuKKNh/dI8nlJmUUWkQSOY=";
// Valid JSON but not an object, so it is refused just as the bare word below is.
constexpr const char* arrayPlain = "[1,2]";
constexpr const char* array = "U2FsdGVkX1+70diTOeMP4rHIqSDVzvroKbjdCzsvtpg=";
constexpr const char* helloPlain = "hello";
constexpr const char* hello = "U2FsdGVkX18XpQDgsBokPlA6jqguzkAwUXaEACFiZxQ=";
constexpr const char* emptyPlain = "";
// 44 characters are 32 bytes, 16 of header and salt and one block of padding, which is the
// shortest length that is accepted.
constexpr const char* empty = "U2FsdGVkX1/yoibUE9H7sVp/juas2hVsp9UVC2CUumM=";
// A JSON block encrypted with a wrong passphrase.
constexpr const char* jsonWrongPassphrase =
    "U2FsdGVkX1/NR7fl31i89K5sp4gDbwLAzZMWJwwUdI6dt7fMHFImZVYDp/AYGPuwxfXQZvFJR8k3/"
    "P+hZDtSblV2PEvoio5nsn8RrMoOVb4=";

} // namespace aes_vectors
