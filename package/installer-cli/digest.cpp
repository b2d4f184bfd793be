#include "digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

namespace cli {

// OpenSSL picks the processor's SHA instructions where there are some, which
// keeps hashing well below the cost of writing the files.
struct Sha256::State {
    // The host's OpenSSL configuration is left unread: a statically linked
    // back end cannot load the providers or engines it may name, and a
    // digest needs none of them.
    bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    if (!state_->initialised || !state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha256::hex()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

}  // namespace cli
