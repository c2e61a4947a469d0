#include "board/links/crypto_tables.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <libssh/libssh.h>

namespace board {

void MakeCryptoTables() {
  static const bool made = [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ssh_init();
    // One fetch of each kind constructs every algorithm of that kind the provider has;
    // the store keeps them after the fetched one is freed.
    EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    EVP_MAC_free(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    EVP_KDF_free(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    EVP_KEYMGMT_free(EVP_KEYMGMT_fetch(nullptr, "X25519", nullptr));
    EVP_KEYEXCH_free(EVP_KEYEXCH_fetch(nullptr, "X25519", nullptr));
    EVP_SIGNATURE_free(EVP_SIGNATURE_fetch(nullptr, "ED25519", nullptr));
    EVP_ASYM_CIPHER_free(EVP_ASYM_CIPHER_fetch(nullptr, "RSA", nullptr));
    EVP_KEM_free(EVP_KEM_fetch(nullptr, "RSA", nullptr));
    return true;
  }();
  (void)made;
}

} // namespace board
