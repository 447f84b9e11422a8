// Os comandos do próprio aplicativo: a dica da bandeja, o início automático e o número que
// chegou por link.
#include "app/areas_comandos.hpp"

#include "app/bandeja.hpp"
#include "app/estado_app.hpp"
#include "app/inicio_automatico.hpp"

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

// Adapts four page commands to services of the application: a body reads its arguments from the
// Chamada, calls the service and turns the outcome into a Resposta. The three synchronous bodies
// run on the dispatching thread and reach the tray and autostart objects through raw pointers that
// may be null, while the asynchronous one works on the managed state. The table at the end ties
// names to bodies, and its span is what the dispatcher side receives.
Resposta tray_situacao(Chamada& chamada) {
    auto situacao = chamada.argumento<std::string>("situacao");
    if (!situacao) return falha(std::move(situacao.erro()));
    auto detalhe = chamada.argumento<std::optional<std::string>>("detalhe");
    if (!detalhe) return falha(std::move(detalhe.erro()));
    auto dica = compor_dica_bandeja(*situacao, *detalhe);
    // Sem ícone (a configuração da janela ainda não rodou, ou não há janela): nada a fazer.
    Bandeja* bandeja = chamada.servicos().bandeja;
    if (!bandeja) return nullptr;
    auto trocada = bandeja->definir_dica(dica);
    if (!trocada) return falha(trocada.erro());
    return nullptr;
}

// A missing service is a failure here, unlike the missing tray icon above, so the page learns that
// the setting was not changed.
Resposta definir_inicio_automatico(Chamada& chamada) {
    auto habilitado = chamada.argumento<bool>("habilitado");
    if (!habilitado) return falha(std::move(habilitado.erro()));
    InicioAutomatico* inicio = chamada.servicos().inicio_automatico;
    if (!inicio) return falha("O início automático não está disponível.");
    auto feito = *habilitado ? inicio->habilitar() : inicio->desabilitar();
    if (!feito) return falha(feito.erro());
    return nullptr;
}

Resposta inicio_automatico_habilitado(Chamada& chamada) {
    InicioAutomatico* inicio = chamada.servicos().inicio_automatico;
    if (!inicio) return falha("O início automático não está disponível.");
    auto habilitado = inicio->habilitado();
    if (!habilitado) return falha(habilitado.erro());
    return *habilitado;
}

asio::awaitable<Resposta> tui_pendente(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    nucleo::OrdemTravas posse;
    auto numero = co_await nucleo::retirar((*estado)->numero_pendente, posse);
    // No pending number is a normal outcome: the page gets null, not a failure.
    if (!numero) co_return nullptr;
    co_return nlohmann::ordered_json(std::move(*numero));
}

// The signature of a body picks the variant alternative: tray_situacao returns Resposta and lands
// on index 0, tui_pendente returns an awaitable and lands on index 1, which is what assincrono()
// tests.
constexpr std::array<DefinicaoComando, 4> definicoes_aplicativo{{
    {"tray_situacao", tray_situacao},
    {"definir_inicio_automatico", definir_inicio_automatico},
    {"inicio_automatico_habilitado", inicio_automatico_habilitado},
    {"tui_pendente", tui_pendente},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_aplicativo() { return definicoes_aplicativo; }

}  // namespace brivo::app
