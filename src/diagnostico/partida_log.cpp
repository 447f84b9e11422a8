/*
 * Starts logging once per process: iniciar_log claims the start, picks the filter from the
 * environment text or the default, sets up capture and console, then installs the filter. Two
 * atomic flags separate a start that was claimed from one whose filter is installed.
 */
#include "diagnostico/partida_log.hpp"

#include "diagnostico/anel_log.hpp"
#include "diagnostico/comandos_log.hpp"
#include "diagnostico/console_log.hpp"
#include "diagnostico/filtro_recarregavel.hpp"
#include "diagnostico/log.hpp"
#include "diagnostico/utf8_log.hpp"

#include <atomic>
#include <cstdlib>

namespace brivo::diagnostico {
namespace {

std::atomic<bool> partida_feita{false};
std::atomic<bool> alca_recarga_guardada{false};

}  // namespace

std::optional<std::string> ler_variavel_ambiente(const char* nome) {
    const char* valor = std::getenv(nome);
    if (!valor) return std::nullopt;
    return std::string(valor);
}

FiltroInicial escolher_filtro_inicial(std::optional<std::string> valor) {
    std::string texto = valor && utf8_valido(*valor) ? std::move(*valor) : std::string(filtro_normal);
    auto filtro = FiltroLog::analisar(texto);
    if (filtro.ok()) return {std::move(texto), std::move(filtro).valor()};
    return {std::move(texto), std::move(FiltroLog::analisar(filtro_normal)).valor()};
}

bool iniciar_log(const OpcoesLog& opcoes) {
    bool esperado = false;
    // The exchange lets one caller win when several threads start the log together; a loser may
    // return before the winner has finished.
    if (!partida_feita.compare_exchange_strong(esperado, true)) return false;

    auto inicial = escolher_filtro_inicial(opcoes.ler_ambiente ? opcoes.ler_ambiente(variavel_filtro)
                                                               : std::nullopt);
    // Captura e console primeiro; o filtro por último, porque é ele que abre o portão.
    iniciar_buffer_log();
    definir_destino_console(opcoes.console);
    substituir_filtro(std::move(inicial.filtro));
    // Release pairs with the acquire in log_iniciado, so a thread that reads true also sees the
    // installed filter.
    alca_recarga_guardada.store(true, std::memory_order_release);

    // Passes through the new filter too, so with "warn" this line is not logged.
    EVENTO_DIAGNOSTICO(Nivel::info, alvo_diagnostico, "[diagnostico] captura de log iniciada com filtro {}",
                       inicial.texto_lido);
    return true;
}

bool log_iniciado() { return alca_recarga_guardada.load(std::memory_order_acquire); }

}  // namespace brivo::diagnostico
