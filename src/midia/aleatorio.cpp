#include "midia/aleatorio.hpp"

#include <openssl/rand.h>

#include <random>

namespace brivo::midia {

std::uint32_t sortear_u32() {
    std::uint32_t valor = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&valor), sizeof valor) == 1) return valor;
    // O gerador do OpenSSL só falha sem semente do sistema; random_device lê o mesmo
    // getrandom() do kernel, e um sorteio aqui não tem como falhar para quem chama.
    return std::random_device{}();
}

}  // namespace brivo::midia
