// A notificação de links abertos vem de fora (qualquer página pode abrir brivotui://...).
// Além de não quebrar: a serialização de uma URL é um ponto fixo (analisar a forma
// serializada dá a mesma forma), e o número só tem 0-9, *, # e +.
#include "app/link_profundo.hpp"
#include "nucleo/url_padrao.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);

    if (auto url = brivo::nucleo::analisar_url(texto)) {
        const std::string serializada = url->serializar();
        // A codificação percentual pode triplicar o tamanho: uma forma serializada acima do
        // limite do analisador não volta a ser lida, e isso não é defeito.
        if (serializada.size() <= brivo::nucleo::tamanho_maximo_url) {
            auto de_novo = brivo::nucleo::analisar_url(serializada);
            if (!de_novo || de_novo->serializar() != serializada) std::abort();
        }
        if (auto numero = brivo::app::numero_do_link(serializada)) {
            if (numero->empty()) std::abort();
            for (char c : *numero)
                if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+')) std::abort();
        }
    }
    (void)brivo::app::ler_notificacao_links(texto);
    return 0;
}
