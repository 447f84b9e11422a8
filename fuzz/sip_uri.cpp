// Alvo de libFuzzer: URIs sip:/sips: e endereços. Uma URI lida, escrita e lida de novo é
// equivalente a si mesma e sai escrita igual.
#include "sip/pilha/endereco.hpp"
#include "sip/pilha/uri.hpp"
#include "sip/pilha/via.hpp"

#include <cstdint>
#include <cstdlib>

using namespace brivo::sip::pilha;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    if (auto u = analisar_uri(texto)) {
        auto escrita = escrever(*u);
        auto de_novo = analisar_uri(escrita);
        if (!de_novo || !equivalentes(*u, *de_novo) || escrever(*de_novo) != escrita) std::abort();
    }
    if (auto e = analisar_endereco(texto)) {
        auto de_novo = analisar_endereco(escrever(*e));
        if (!de_novo || de_novo->uri != e->uri || de_novo->parametros != e->parametros ||
            de_novo->nome_exibicao != e->nome_exibicao)
            std::abort();
    }
    (void)analisar_lista_enderecos(texto);
    (void)analisar_via(texto);
    return 0;
}
