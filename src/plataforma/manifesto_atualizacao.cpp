/*
 * Turns the manifest text into a checked ManifestoAtualizacao, or a FalhaManifesto for the first
 * rule broken. ler_manifesto parses the JSON under size and depth limits, binds the fields to
 * locals, then tests version, date, URL, size and signature in that order, and moves the package
 * into the result at the end. The signature is decoded here but not verified. data_iso8601
 * consumes its text from the left, checking digits before converting them.
 */
#include "plataforma/manifesto_atualizacao.hpp"

#include "nucleo/json_estrito.hpp"
#include "nucleo/texto.hpp"
#include "plataforma/assinatura_minisign.hpp"

#include <fmt/format.h>

#include <optional>
#include <type_traits>

namespace brivo::plataforma {

namespace {

using nucleo::falha;
namespace json = nucleo::json;

// Quatro linhas do .minisig em base64, com folga para um comentário confiável comprido.
constexpr std::size_t limite_assinatura_base64 = 8192;

// The package as it stands in the JSON, with the signature still in base64; PacoteAtualizacao
// receives it decoded, after the checks.
struct PacoteBruto {
    std::string url;
    std::uint64_t tamanho = 0;
    std::string assinatura;
};

// Achado por ADL a partir de ler_como<PacoteBruto>.
nucleo::Resultado<PacoteBruto, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<PacoteBruto>) {
    PacoteBruto p;
    auto r = json::ler_registro(v, json::vincular("url", p.url), json::vincular("tamanho", p.tamanho),
                                json::vincular("assinatura", p.assinatura));
    if (!r) return falha(std::move(r.erro()));
    return p;
}

// Looks at the first n characters and ignores the rest, so "2026-12" passes with n = 4. Text
// shorter than n fails before being indexed.
bool digitos_em(std::string_view s, std::size_t n) {
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Has no checks of its own: the range must already have passed digitos_em. For "2026-12-01" from 5
// with n = 2, v goes 1, then 1 * 10 + 2 = 12.
int numero_em(std::string_view s, std::size_t inicio, std::size_t n) {
    int v = 0;
    for (std::size_t i = inicio; i < inicio + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

bool data_iso8601(std::string_view s) {
    // AAAA-MM-DD
    if (s.size() < 10 || !digitos_em(s, 4) || s[4] != '-' || !digitos_em(s.substr(5), 2) || s[7] != '-' ||
        !digitos_em(s.substr(8), 2))
        return false;
    const int mes = numero_em(s, 5, 2), dia = numero_em(s, 8, 2);
    // A range test without a calendar: day 31 is accepted in any month.
    if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return false;
    if (s.size() == 10) return true;
    // THH:MM
    std::string_view h = s.substr(10);
    if (h.size() < 6 || (h[0] != 'T' && h[0] != 't') || !digitos_em(h.substr(1), 2) || h[3] != ':' ||
        !digitos_em(h.substr(4), 2))
        return false;
    if (numero_em(h, 1, 2) > 23 || numero_em(h, 4, 2) > 59) return false;
    // Drops "THH:MM"; "T12:00:00Z" leaves ":00Z" for the optional seconds.
    h.remove_prefix(6);
    if (h.size() >= 3 && h[0] == ':') {
        if (!digitos_em(h.substr(1), 2) || numero_em(h, 1, 2) > 60) return false;  // 60: segundo bissexto
        h.remove_prefix(3);
        if (!h.empty() && h[0] == '.') {
            // Starts past the dot, so n still at 1 means that no digit followed. With ".250Z" it
            // stops at 4 and leaves "Z".
            std::size_t n = 1;
            while (n < h.size() && h[n] >= '0' && h[n] <= '9') ++n;
            if (n == 1) return false;
            h.remove_prefix(n);
        }
    }
    if (h == "Z" || h == "z") return true;
    // Once there is a time, the zone is required: nothing left after the minutes fails this length
    // test, as does text after the offset.
    if (h.size() != 6 || (h[0] != '+' && h[0] != '-') || !digitos_em(h.substr(1), 2) || h[3] != ':' ||
        !digitos_em(h.substr(4), 2))
        return false;
    return numero_em(h, 1, 2) <= 23 && numero_em(h, 4, 2) <= 59;
}

nucleo::Resultado<ManifestoAtualizacao, FalhaManifesto> ler_manifesto(std::string_view texto) {
    const auto falha_json = [](const json::FalhaJson& f) {
        return falha(FalhaManifesto{ErroManifesto::json, fmt::format("{}: {}", f.chave, f.descricao)});
    };
    json::Limites limites;
    limites.bytes = limite_manifesto;
    // The expected document nests two objects, so this leaves room while bounding the depth a
    // hostile text can reach.
    limites.profundidade = 8;
    auto valor = json::ler(texto, limites);
    if (!valor) return falha_json(valor.erro());
    if (!valor->objeto()) return falha(FalhaManifesto{ErroManifesto::json, "o manifesto não é um objeto"});

    ManifestoAtualizacao m;
    // Optional, so that a missing field is not an error; below, it becomes an empty string, and an
    // empty date skips the format check.
    std::optional<std::string> notas, data;
    PacoteBruto pacote;
    auto lido = json::ler_registro(*valor, json::vincular("versao", m.versao), json::vincular("notas", notas),
                                   json::vincular("data", data), json::vincular("pacote", pacote));
    if (!lido) return falha_json(lido.erro());

    auto versao = ler_versao_semantica(m.versao);
    if (!versao) return falha(FalhaManifesto{ErroManifesto::versao, "versao não é uma versão semântica"});
    // The text and its parsed form are both kept, and come from the same field.
    m.versao_lida = std::move(*versao);
    m.notas = notas.value_or("");
    m.data = data.value_or("");
    if (!m.data.empty() && !data_iso8601(m.data))
        return falha(FalhaManifesto{ErroManifesto::data, "data não é uma data ISO 8601"});

    // Só https: o pacote vem assinado, mas um http deixaria qualquer um no caminho ver o que
    // se baixa e trocar o que chega (a assinatura recusaria; a falha seria a única defesa).
    if (!nucleo::comeca_sem_caixa(pacote.url, "https://") || pacote.url.size() <= 8)
        return falha(FalhaManifesto{ErroManifesto::url, "pacote.url não é https"});
    // Checks the declared number alone, with exactly 256 MiB still accepted; no package bytes
    // exist here to compare it with.
    if (pacote.tamanho == 0 || pacote.tamanho > limite_pacote)
        return falha(FalhaManifesto{ErroManifesto::tamanho, "pacote.tamanho é zero ou grande demais"});
    // Measured on the encoded text, before decoding, which bounds the work and memory spent on it.
    if (pacote.assinatura.size() > limite_assinatura_base64)
        return falha(FalhaManifesto{ErroManifesto::assinatura, "pacote.assinatura é longa demais"});
    auto assinatura = decodificar_base64(pacote.assinatura);
    if (!assinatura) return falha(FalhaManifesto{ErroManifesto::assinatura, "pacote.assinatura não é base64"});
    m.pacote = PacoteAtualizacao{std::move(pacote.url), pacote.tamanho, std::move(*assinatura)};
    return m;
}

}  // namespace brivo::plataforma
