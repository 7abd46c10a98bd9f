// A test publisher for POSIX: a CA that the trust store is pointed at (through
// SSL_CERT_FILE and an empty SSL_CERT_DIR) and a code-signing certificate it
// issued, made with the openssl tool; files are signed with tools/sign-file as
// a release is. Not for Windows, whose trust provider knows no such CA.
#pragma once

#ifndef _WIN32

#include "test_folder.h"

#include <cstdlib>
#include <memory>
#include <string>

class TestSigner {
  public:
    // The one signer of the test program, made on first use; null when the
    // tools failed.
    static TestSigner* shared() {
        static std::unique_ptr<TestSigner> signer = make();
        return signer.get();
    }

    // `content` signed as a release: content, signature, trailer.
    std::string sign(const std::string& content) const {
        std::string path = folder_.file("body");
        TestFolder::write(path, content);
        if (!run("'" STARTER_SOURCE_DIR "/tools/sign-file' '" + path + "' '" +
                 folder_.file("signer.pem") + "' '" + folder_.file("signer.key") + "'"))
            return {};
        return TestFolder::read(path);
    }

    // The SHA-256 fingerprint of the signer's certificate, lower-case hex.
    std::string fingerprint() const { return fingerprint_; }

  private:
    TestSigner() : folder_("signer") {}

    static bool run(const std::string& command) {
        return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    static std::unique_ptr<TestSigner> make() {
        std::unique_ptr<TestSigner> signer(new TestSigner);
        const TestFolder& f = signer->folder_;
        const std::string o = "openssl ";
        TestFolder::write(f.file("code.ext"), "extendedKeyUsage=codeSigning\n");
        bool made =
            run(o + "req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=UnitCA -keyout '" +
                f.file("ca.key") + "' -out '" + f.file("ca.pem") + "'") &&
            run(o + "req -newkey rsa:2048 -nodes -subj /CN=UnitPublisher -keyout '" +
                f.file("signer.key") + "' -out '" + f.file("signer.csr") + "'") &&
            run(o + "x509 -req -days 30 -in '" + f.file("signer.csr") + "' -CA '" +
                f.file("ca.pem") + "' -CAkey '" + f.file("ca.key") +
                "' -CAcreateserial -extfile '" + f.file("code.ext") + "' -out '" +
                f.file("signer.pem") + "'") &&
            run(o + "x509 -in '" + f.file("signer.pem") +
                "' -noout -fingerprint -sha256 | cut -d= -f2 | tr -d : | tr A-F a-f > '" +
                f.file("fingerprint") + "'");
        if (!made)
            return nullptr;
        signer->fingerprint_ = TestFolder::read(f.file("fingerprint"));
        while (!signer->fingerprint_.empty() && signer->fingerprint_.back() == '\n')
            signer->fingerprint_.pop_back();
        std::filesystem::create_directories(f.file("no-cert-dir"));
        setenv("SSL_CERT_FILE", f.file("ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", f.file("no-cert-dir").c_str(), 1);
        return signer;
    }

    TestFolder folder_;
    std::string fingerprint_;
};

#endif
