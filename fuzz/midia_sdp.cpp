// SDP do par: a leitura, a versão e a reescrita não podem estourar nem quebrar as suas
// promessas com texto qualquer.

#include "midia/sdp.hpp"

#include <cstdlib>
#include <string_view>

using namespace brivo::midia;

namespace {

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);

    const auto remoto = interpretar_sdp_remoto(texto);
    if (remoto.ok()) {
        exigir(remoto->porta != 0);
        exigir(!remoto->endereco.empty());
    } else {
        // Frase fixa, e a lista de payloads nunca passa de 64 caracteres.
        exigir(remoto.erro().size() <= 128);
    }

    const auto versao = ler_versao_sdp(texto);
    const auto reescrito = reescrever_direcao_sdp(texto, "sendonly", 42);
    // Sem nenhuma direção no texto, a linha nova fecha o texto. (Com alguma, a troca pode cair
    // dentro do terceiro campo de um origin, que a versão nova substitui.)
    bool tem_direcao = false;
    for (std::string_view d : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"}) {
        tem_direcao = tem_direcao || texto.find(d) != std::string_view::npos;
    }
    if (!tem_direcao) exigir(reescrito.ends_with("\r\na=sendonly\r\n"));
    for (std::size_t i = 0; i < reescrito.size(); ++i) {
        if (reescrito[i] == '\n') exigir(i > 0 && reescrito[i - 1] == '\r');
    }
    // O primeiro origin completo leva a versão nova, e é ele que a leitura encontra.
    const auto nova = ler_versao_sdp(reescrito);
    if (versao) exigir(nova == 42u);
    if (nova) exigir(*nova == 42u);
    return 0;
}
