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
// filtro aceitou o alvo e o nível.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::diagnostico {

/// Do mais ao menos verboso.
enum class Nivel : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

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

/// Entrada do registro simples (a ponte): alvo e caminho de módulo são o mesmo texto.
void registrar(Nivel nivel, std::string_view alvo, std::string_view arquivo, std::uint32_t linha,
               std::string mensagem);

/// Entrada dos eventos estruturados do módulo de diagnóstico.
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
