// Sha256 with Windows's own CNG hash calls (bcrypt.dll, part of Windows).
#include "Ground/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// CNG fails here only when it cannot allocate; a digest that could be wrong
// must not go into a record.
void require(NTSTATUS status)
{
    if (!BCRYPT_SUCCESS(status))
        std::abort();
}

constexpr ULONG DigestSize = 32;

}  // namespace

Sha256::Sha256() : state(std::make_unique<State>())
{
    // The hash keeps no secret; CNG allocates its object itself.
    require(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    require(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256()
{
    if (state->hash != nullptr)
        BCryptDestroyHash(state->hash);
    if (state->algorithm != nullptr)
        BCryptCloseAlgorithmProvider(state->algorithm, 0);
}

void Sha256::add(const void* bytes, std::size_t size)
{
    // BCryptHashData takes a ULONG size: larger pieces go in parts.
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        require(BCryptHashData(state->hash, const_cast<PUCHAR>(at), piece, 0));
        at += piece;
        size -= piece;
    }
}

std::string Sha256::hexDigest()
{
    unsigned char digest[DigestSize];
    require(BCryptFinishHash(state->hash, digest, DigestSize, 0));
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}
