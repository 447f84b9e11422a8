// Respostas do painel: o corpo de cada resposta lida pelo cliente passa por um destes leitores.
// O primeiro byte escolhe o registro; o resto é o corpo.
#include "api/contatos.hpp"
#include "api/historico.hpp"
#include "api/perfil.hpp"
#include "api/requisicoes.hpp"
#include "api/respostas_entrada.hpp"

#include <cstddef>
#include <cstdint>

namespace {

template <class T>
void ler(std::string corpo) {
    brivo::api::RespostaHttp resposta{200, std::move(corpo), std::nullopt};
    (void)brivo::api::ler_corpo_como<T>(resposta);
}

// Contatos lidos também são escritos, como toda resposta que os leva à página.
void ler_contatos(std::string corpo) {
    brivo::api::RespostaHttp resposta{200, std::move(corpo), std::nullopt};
    if (auto lida = brivo::api::ler_corpo_como<brivo::api::RespostaLookup>(resposta); lida && lida->contato)
        (void)brivo::nucleo::json::escrever(brivo::api::serializar_contato(*lida->contato));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho == 0) return 0;
    std::string corpo(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
    using namespace brivo::api;
    switch (dados[0] % 9) {
        case 0: ler<RespostaLogin>(std::move(corpo)); break;
        case 1: ler<RespostaSolicitacaoCodigo>(std::move(corpo)); break;
        case 2: ler<RespostaQrGerado>(std::move(corpo)); break;
        case 3: ler<RespostaQrStatus>(std::move(corpo)); break;
        case 4: ler<PerfilTui>(std::move(corpo)); break;
        case 5: ler<Credenciais>(std::move(corpo)); break;
        case 6: ler_contatos(std::move(corpo)); break;
        case 7: ler<RespostaBusca>(std::move(corpo)); break;
        case 8: ler<RespostaHistorico>(std::move(corpo)); break;
    }
    return 0;
}
