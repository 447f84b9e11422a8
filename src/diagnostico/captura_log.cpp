/*
 * Turns a log event into at most one line of the in-memory ring. capturar_evento_log feeds each
 * field to a fresh ColetorCamposLog, whose coletar picks the method for the value's type. Values
 * other than plain text are first turned into text and pass through coletar_campo_debug, and all
 * of them end in coletar_campo_texto, which separates the message from the other fields. The
 * joined text is then cleaned and cut if needed, and goes to the ring with its level and origin.
 */
#include "diagnostico/captura_log.hpp"

#include "diagnostico/utf8_log.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace brivo::diagnostico {
namespace {

constexpr std::string_view prefixo_nucleo = "app_tui_lib::";

// Trims a view of the caller's text without copying. Inner quotes stay, and a text made of quotes
// alone comes out empty.
std::string_view sem_aspas_nas_pontas(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

// Em decimal à mão: fmt e <type_traits> só tratam __int128 como inteiro com extensões GNU.
std::string decimal_128(unsigned __int128 u, bool negativo = false) {
    std::string s;
    // The do-while runs once even for zero, which gives "0" instead of an empty text. Digits come
    // out lowest first, hence the insertion at the front: 123 builds "3", "23", "123".
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u != 0);
    if (negativo) s.insert(s.begin(), '-');
    return s;
}

std::string decimal_128(__int128 v) {
    bool negativo = v < 0;
    auto u = static_cast<unsigned __int128>(v);
    // Negating in unsigned arithmetic avoids overflow at the lowest value, whose magnitude does
    // not fit in __int128. For -5, u is 2^128 - 5, ~u is 4, and adding 1 gives 5.
    return decimal_128(negativo ? ~u + 1 : u, negativo);
}

}  // namespace

// A repeated "message" replaces the earlier one, while other repeated names are all kept, in order
// of arrival.
void ColetorCamposLog::coletar_campo_texto(std::string_view nome, std::string_view valor) {
    if (nome == "message")
        mensagem_bruta_ = std::string(valor);
    else
        campos_.push_back(fmt::format("{}={}", nome, valor));
}

void ColetorCamposLog::coletar_campo_debug(std::string_view nome, std::string_view texto_debug) {
    coletar_campo_texto(nome, sem_aspas_nas_pontas(texto_debug));
}

void ColetorCamposLog::coletar_campo_inteiro(std::string_view nome, std::int64_t v) {
    // The temporary string lives until the call ends, and the text is copied into the collector
    // before that.
    coletar_campo_debug(nome, fmt::format("{}", v));
}

void ColetorCamposLog::coletar_campo_natural(std::string_view nome, std::uint64_t v) {
    coletar_campo_debug(nome, fmt::format("{}", v));
}

void ColetorCamposLog::coletar_campo_inteiro_128(std::string_view nome, __int128 v) {
    coletar_campo_debug(nome, decimal_128(v));
}

void ColetorCamposLog::coletar_campo_natural_128(std::string_view nome, unsigned __int128 v) {
    coletar_campo_debug(nome, decimal_128(v));
}

void ColetorCamposLog::coletar_campo_real(std::string_view nome, double v) {
    coletar_campo_debug(nome, fmt::format("{}", v));
}

void ColetorCamposLog::coletar_campo_logico(std::string_view nome, bool v) {
    coletar_campo_debug(nome, v ? "true" : "false");
}

void ColetorCamposLog::coletar_campo_bytes(std::string_view nome, std::span<const std::uint8_t> v) {
    // Bytes are written as decimal numbers: 1 and 255 give "[1, 255]", and an empty span gives
    // "[]".
    coletar_campo_debug(nome, fmt::format("[{}]", fmt::join(v, ", ")));
}

void ColetorCamposLog::coletar_campo_erro(std::string_view nome, std::string_view mensagem) {
    coletar_campo_debug(nome, mensagem);
}

void ColetorCamposLog::coletar(const CampoEvento& campo) {
    const auto nome = campo.nome;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Types are compared exactly, so a bool or a narrower integer is not taken for another
            // number. The last branch is left for ValorErro; a new alternative in ValorCampo needs
            // its own branch above it.
            if constexpr (std::is_same_v<T, ValorTexto>) coletar_campo_texto(nome, v.texto);
            else if constexpr (std::is_same_v<T, ValorDebug>) coletar_campo_debug(nome, v.texto);
            else if constexpr (std::is_same_v<T, std::int64_t>) coletar_campo_inteiro(nome, v);
            else if constexpr (std::is_same_v<T, std::uint64_t>) coletar_campo_natural(nome, v);
            else if constexpr (std::is_same_v<T, __int128>) coletar_campo_inteiro_128(nome, v);
            else if constexpr (std::is_same_v<T, unsigned __int128>) coletar_campo_natural_128(nome, v);
            else if constexpr (std::is_same_v<T, double>) coletar_campo_real(nome, v);
            else if constexpr (std::is_same_v<T, bool>) coletar_campo_logico(nome, v);
            else if constexpr (std::is_same_v<T, ValorBytes>) coletar_campo_bytes(nome, v.bytes);
            else coletar_campo_erro(nome, v.mensagem);
        },
        campo.valor);
}

// With the message "ligado" and fields a=1 and b=2 the result is "ligado · a=1 b=2". It is empty
// when there are no fields and the message is missing or empty.
std::string ColetorCamposLog::mensagem() const {
    if (campos_.empty()) return mensagem_bruta_;
    std::string unidos = fmt::format("{}", fmt::join(campos_, " "));
    if (mensagem_bruta_.empty()) return unidos;
    return fmt::format("{} \u00B7 {}", mensagem_bruta_, unidos);
}

std::string origem_do_evento(const EventoLog& evento) {
    // A module path that is present but empty still wins over alvo.
    std::string_view origem = evento.caminho_modulo.value_or(evento.alvo);
    while (origem.starts_with(prefixo_nucleo)) origem.remove_prefix(prefixo_nucleo.size());
    if (!utf8_valido(origem)) return sanear_utf8(origem, limite_mensagem_capturada);
    return std::string(origem);
}

void capturar_evento_log(const EventoLog& evento, BufferLog& anel) {
    ColetorCamposLog coletor;
    for (const auto& campo : evento.campos) coletor.coletar(campo);
    std::string mensagem = coletor.mensagem();
    // Leaves before acrescentar, which is where an id would be taken.
    if (mensagem.empty()) return;
    // The size is compared first because it is cheap and spares the UTF-8 scan for long texts. A
    // valid message within the limit goes on unchanged.
    if (mensagem.size() > limite_mensagem_capturada || !utf8_valido(mensagem))
        mensagem = sanear_utf8(mensagem, limite_mensagem_capturada);
    // Tudo que aloca fica fora da trava do anel.
    anel.acrescentar(std::string(nome_nivel(evento.nivel)), origem_do_evento(evento), std::move(mensagem));
}

void capturar_evento_log(const EventoLog& evento) { capturar_evento_log(evento, iniciar_buffer_log()); }

}  // namespace brivo::diagnostico
