#pragma once

// What the updater's tests share: a release key made for the test that signs
// feeds in signify's form, a feed's text, and a local HTTP server on
// 127.0.0.1 (update_server.py) serving the files of a folder.

#include <openssl/evp.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace qavro::host::update_tests {

// An Ed25519 key pair made for the test.
struct ReleaseKey {
  ReleaseKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    std::size_t length = 32;
    publicKey.resize(32);
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey.data()), &length);
  }
  ~ReleaseKey() { EVP_PKEY_free(key); }
  ReleaseKey(const ReleaseKey&) = delete;
  ReleaseKey& operator=(const ReleaseKey&) = delete;

  // The signature file of `bytes` in signify's form.
  std::string sign(std::string_view bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    std::string signature(64, '\0');
    std::size_t length = 64;
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(context);
    return "untrusted comment: signature from signify secret key\n" +
           QByteArray::fromStdString("Ed" + std::string(8, '\x07') + signature).toBase64().toStdString() +
           "\n";
  }

  EVP_PKEY* key = nullptr;
  std::string publicKey;
};

inline std::string feedText(const std::string& version, std::int64_t serial,
                            const std::string& notes = "Schneller.") {
  return "{\"version\": \"" + version +
         "\", \"releaseDate\": \"2026-12-01\", \"serial\": " + std::to_string(serial) +
         ", \"page\": \"https://qavro.example/download\", \"notes\": \"" + notes + "\"}";
}

// A local HTTP server on 127.0.0.1 serving the files of a folder, with a
// few paths that misbehave (tests/update_server.py).
class UpdateServer {
 public:
  explicit UpdateServer(const QString& folder) {
    process_.setProgram("/usr/bin/python3");
    process_.setArguments({QString(QAVRO_SOURCE_DIR) + "/apps/desktop/linux/tests/update_server.py", folder});
    process_.start();
    if (process_.waitForReadyRead(10000)) port_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~UpdateServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  // Whether the server runs and told its port.
  bool ready() const { return !port_.isEmpty(); }
  std::string address(const std::string& path) const {
    return "http://127.0.0.1:" + port_.toStdString() + path;
  }

 private:
  QProcess process_;
  QString port_;
};

}  // namespace qavro::host::update_tests
