/*
 * Turns the optional device argument of a command into midia::Dispositivos.
 * desserializar_dispositivos finds the key in the payload, ler_dispositivos accepts the object or
 * pair form, and ler_nome reads each name. The inner readers return only the bare reason; the
 * outer function wraps it once with the command and key names.
 */
#include "app/argumento_dispositivos.hpp"

#include <fmt/format.h>

namespace brivo::app {
namespace {

constexpr std::string_view chave = "dispositivos";

nucleo::Resultado<std::optional<std::string>, std::string> ler_nome(const nucleo::json::Valor& v) {
    auto lido = nucleo::json::ler_como<std::optional<std::string>>(v);
    if (!lido) return nucleo::falha(std::move(lido.erro().descricao));
    return std::move(*lido);
}

nucleo::Resultado<midia::Dispositivos, std::string> ler_dispositivos(const nucleo::json::Valor& v) {
    midia::Dispositivos d;
    if (const auto* objeto = v.objeto()) {
        bool microfone = false, alto_falante = false;
        for (const auto& m : *objeto) {
            // Picks the flag for this key, or null for an unknown one. With microfone, x,
            // microfone, the x is skipped and the second microfone fails as a duplicate. A key
            // that never appears leaves its field as it was default-built.
            bool* visto = m.chave == "microfone" ? &microfone : m.chave == "alto_falante" ? &alto_falante : nullptr;
            if (!visto) continue;  // outras chaves são ignoradas
            if (*visto) return nucleo::falha(nucleo::json::detalhe::falha_duplicada(m.chave).descricao);
            *visto = true;
            auto nome = ler_nome(m.valor);
            if (!nome) return nucleo::falha(std::move(nome.erro()));
            (m.chave == "microfone" ? d.microfone : d.alto_falante) = std::move(*nome);
        }
        return d;
    }
    if (const auto* lista = v.lista()) {
        // The pair is positional, so a missing device can't be left out: a list of one fails with
        // "invalid length 1".
        if (lista->size() != 2)
            return nucleo::falha(fmt::format("invalid length {}, expected struct Dispositivos with 2 elements",
                                             lista->size()));
        auto microfone = ler_nome((*lista)[0]);
        if (!microfone) return nucleo::falha(std::move(microfone.erro()));
        auto alto_falante = ler_nome((*lista)[1]);
        if (!alto_falante) return nucleo::falha(std::move(alto_falante.erro()));
        d.microfone = std::move(*microfone);
        d.alto_falante = std::move(*alto_falante);
        return d;
    }
    return nucleo::falha(nucleo::json::detalhe::falha_tipo(v, "struct Dispositivos").descricao);
}

}  // namespace

nucleo::Resultado<std::optional<midia::Dispositivos>> desserializar_dispositivos(const Chamada& chamada) {
    const auto* carga = std::get_if<nucleo::json::Valor>(&chamada.carga());
    if (!carga)
        return nucleo::falha(chamada.erro_argumento(
            chave, fmt::format("command {} missing required key {}", chamada.nome(), chave)));
    const auto* objeto = carga->objeto();
    // A JSON payload that isn't an object means no choice was made, whereas Chamada::membro
    // reports a type error for it.
    if (!objeto) return std::optional<midia::Dispositivos>();
    const nucleo::json::Valor* valor = nullptr;
    for (const auto& m : *objeto) {
        if (m.chave != chave) continue;
        // Tests the pointer, not the value, so the key given twice fails even when both are null.
        // The loop therefore runs to the end instead of stopping at the first match.
        if (valor)
            return nucleo::falha(
                chamada.erro_argumento(chave, nucleo::json::detalhe::falha_duplicada(chave).descricao));
        valor = &m.valor;
    }
    if (!valor || valor->nulo()) return std::optional<midia::Dispositivos>();
    auto lido = ler_dispositivos(*valor);
    if (!lido) return nucleo::falha(chamada.erro_argumento(chave, lido.erro()));
    return std::optional<midia::Dispositivos>(std::move(*lido));
}

}  // namespace brivo::app
