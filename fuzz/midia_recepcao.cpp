// A recepção de uma chamada alimentada por datagramas de fora e tiques em qualquer ordem: o
// buffer de jitter nunca passa de 12 quadros, os contadores só crescem, e nada toca durante o
// pré-buffer. Entrada: registros [op][tamanho][bytes]; op par = datagrama, ímpar = tique (com
// espera no bit 1).

#include "midia/recepcao_rtp.hpp"

#include <algorithm>
#include <cstdlib>

using namespace brivo::midia;

namespace {

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    const auto par = asio::ip::make_address_v4("192.0.2.1");
    const auto outro = asio::ip::make_address_v4("192.0.2.2");
    RecepcaoRtp r(par);
    std::uint64_t perdidos = 0, atrasados = 0, duplicados = 0;
    std::size_t i = 0;
    while (i < tamanho) {
        const std::uint8_t op = dados[i++];
        if (op & 1) {
            const bool aguardava = r.buffer().aguardando();
            const auto quadro = r.tique((op & 2) != 0);
            exigir(!(aguardava && quadro));
        } else {
            if (i >= tamanho) break;
            // O byte do tamanho é lido antes de contar o que resta: numa expressão só, a ordem
            // entre dados[i++] e tamanho - i não é definida.
            const std::size_t pedido = dados[i++] * 8u;
            const std::size_t n = std::min(pedido, tamanho - i);
            r.receber((op & 4) ? outro : par, {dados + i, n});
            i += n;
        }
        const auto& b = r.buffer();
        exigir(b.tamanho() <= BufferJitter::capacidade);
        exigir(b.perdidos() >= perdidos && b.atrasados() >= atrasados && b.duplicados() >= duplicados);
        perdidos = b.perdidos(), atrasados = b.atrasados(), duplicados = b.duplicados();
    }
    return 0;
}
