// Sha256 with libcrypto's digest calls.
#include "Ground/Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

namespace {

// The library fails here only when it cannot allocate; a digest that could
// be wrong must not go into a record.
void require(bool done)
{
    if (!done)
        std::abort();
}

}  // namespace

Sha256::Sha256() : state(std::make_unique<State>())
{
    state->context = EVP_MD_CTX_new();
    require(state->context != nullptr && EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(state->context);
}

void Sha256::add(const void* bytes, std::size_t size)
{
    if (size > 0)
        require(EVP_DigestUpdate(state->context, bytes, size) == 1);
}

std::string Sha256::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(state->context, digest, &size) == 1);
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int k = 0; k < size; ++k) {
        text += Digits[digest[k] >> 4];
        text += Digits[digest[k] & 0xF];
    }
    return text;
}
