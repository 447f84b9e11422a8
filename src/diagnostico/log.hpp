#pragma once
// A interface de log do núcleo. Toda linha passa pelo filtro recarregável e, quando passa,
// vai para o anel em memória e para o console.
//
// Duas formas de escrever:
//  - LOG_INFO(alvo, "…", args…): o registro simples, usado por quase todo o código. `alvo` é
//    o caminho do módulo de quem escreve (por exemplo "app_tui_lib::sip::registro"; a pilha
//    SIP usa "pilha_sip"). Chega ao anel com origem "log" e os campos log.*.
//  - EVENTO_DIAGNOSTICO(nivel, alvo, "…", args…): evento estruturado do módulo de diagnóstico
//    (linhas "[diagnostico]" e de pacotes SIP); origem "diagnostico".
//
// Uma chamada desabilitada custa uma leitura atômica; o texto só é formatado depois que o
// filtro aceitou o alvo e o nível. Antes de iniciar_log (partida_log.hpp) nada passa.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::diagnostico {

/// Do mais ao menos verboso.
enum class Nivel : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

/// "trace", "debug", "info", "warn" ou "error".
std::string_view nome_nivel(Nivel nivel);

/// Caminho de módulo dos eventos estruturados deste módulo e alvo das linhas "[diagnostico]".
inline constexpr std::string_view alvo_diagnostico = "app_tui_lib::diagnostico";

namespace detalhe {
/// O nível mais verboso que alguma diretiva do filtro atual habilita (5 = nada passa).
extern std::atomic<std::uint8_t> nivel_minimo_habilitado;
}  // namespace detalhe

inline bool nivel_pode_passar(Nivel nivel) {
    return static_cast<std::uint8_t>(nivel) >=
           detalhe::nivel_minimo_habilitado.load(std::memory_order_relaxed);
}

/// O filtro atual habilita um evento deste alvo e nível?
bool habilitado(std::string_view alvo, Nivel nivel);

/// TRACE está habilitado para o alvo? Quem monta textos caros só para TRACE (o log de
/// pacotes SIP) pergunta isto antes de montar qualquer coisa.
inline bool trace_habilitado(std::string_view alvo) {
    return nivel_pode_passar(Nivel::trace) && habilitado(alvo, Nivel::trace);
}

/// Entrada do registro simples (a ponte), já aprovada pelo filtro: alvo e caminho de módulo
/// são o mesmo texto. `arquivo` vazio e `linha` 0 querem dizer "sem local".
void registrar(Nivel nivel, std::string_view alvo, std::string_view arquivo, std::uint32_t linha,
               std::string mensagem);

/// O registro simples com nível, alvo e local dados em tempo de execução (por exemplo as
/// linhas "[ui]" que a página escreve): passa pelo mesmo filtro que os macros.
void registrar_se_habilitado(Nivel nivel, std::string_view alvo, std::string_view arquivo,
                             std::uint32_t linha, std::string mensagem);

/// Entrada dos eventos estruturados do módulo de diagnóstico, já aprovada pelo filtro.
void registrar_evento_diagnostico(Nivel nivel, std::string_view alvo, std::string mensagem);

}  // namespace brivo::diagnostico

#define BRIVO_LOG(nivel_, alvo_, ...)                                                         \
    do {                                                                                      \
        constexpr auto brivo_log_nivel_ = (nivel_);                                           \
        if (::brivo::diagnostico::nivel_pode_passar(brivo_log_nivel_) &&                      \
            ::brivo::diagnostico::habilitado((alvo_), brivo_log_nivel_))                      \
            ::brivo::diagnostico::registrar(brivo_log_nivel_, (alvo_), __FILE__, __LINE__,    \
                                            ::fmt::format(__VA_ARGS__));                      \
    } while (0)

#define LOG_TRACE(alvo, ...) BRIVO_LOG(::brivo::diagnostico::Nivel::trace, alvo, __VA_ARGS__)
#define LOG_DEBUG(alvo, ...) BRIVO_LOG(::brivo::diagnostico::Nivel::debug, alvo, __VA_ARGS__)
#define LOG_INFO(alvo, ...) BRIVO_LOG(::brivo::diagnostico::Nivel::info, alvo, __VA_ARGS__)
#define LOG_WARN(alvo, ...) BRIVO_LOG(::brivo::diagnostico::Nivel::warn, alvo, __VA_ARGS__)
#define LOG_ERROR(alvo, ...) BRIVO_LOG(::brivo::diagnostico::Nivel::error, alvo, __VA_ARGS__)

#define EVENTO_DIAGNOSTICO(nivel_, alvo_, ...)                                                \
    do {                                                                                      \
        constexpr auto brivo_log_nivel_ = (nivel_);                                           \
        if (::brivo::diagnostico::nivel_pode_passar(brivo_log_nivel_) &&                      \
            ::brivo::diagnostico::habilitado((alvo_), brivo_log_nivel_))                      \
            ::brivo::diagnostico::registrar_evento_diagnostico(brivo_log_nivel_, (alvo_),     \
                                                               ::fmt::format(__VA_ARGS__));   \
    } while (0)
