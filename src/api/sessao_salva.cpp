/*
 * Saves and loads the panel session as separate keychain items and turns keychain errors into text
 * for the user. Saving and loading a whole session are built on the single-item helpers, which add
 * the error phrase and refuse an empty account name. Nothing here locks across items, so callers
 * must keep a save from overlapping another save, a load or a sign-out, or items of two sessions
 * could mix.
 */
#include "api/sessao_salva.hpp"

#include <fmt/format.h>

namespace brivo::api {
namespace {

// Decodes each sequence to its code point instead of only checking bit patterns, since the range
// checks need the value. For C3 A9, n is 2 and cp starts at 3, then (3 << 6) | 0x29 gives 0xE9,
// which is accepted; C0 80 decodes to 0 and is refused as a long form. An empty string is valid.
bool utf8_valido(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
        else return false;
        // Must come before the continuation loop, which would otherwise read past the end: E2 82
        // alone needs 3 bytes and has 2.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Formas longas, substitutos e além de U+10FFFF não são UTF-8.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += n;
    }
    return true;
}

// Contas vazias nunca chegam aqui pelos nomes fixos; a checagem protege quem chama com outro.
std::optional<std::string> conta_invalida(std::string_view conta) {
    if (conta.empty())
        return fmt::format("Não foi possível acessar o cofre: {}",
                           "Couldn't access platform secure storage: empty account");
    return std::nullopt;
}

}  // namespace

std::string descrever_erro_chaveiro(const ErroChaveiro& erro) {
    switch (erro.tipo) {
        case ErroChaveiro::Tipo::inacessivel:
            return fmt::format("Couldn't access platform secure storage: {}", erro.detalhe);
        case ErroChaveiro::Tipo::falha:
            break;
    }
    return fmt::format("Platform secure storage failure: {}", erro.detalhe);
}

nucleo::Resultado<void> gravar_no_cofre(Chaveiro& chaveiro, std::string_view conta, std::string_view valor) {
    if (auto e = conta_invalida(conta)) return nucleo::falha(std::move(*e));
    auto r = chaveiro.gravar(conta, valor);
    if (!r)
        return nucleo::falha(
            fmt::format("Não foi possível salvar a sessão: {}", descrever_erro_chaveiro(r.erro())));
    return {};
}

nucleo::Resultado<std::optional<std::string>> ler_do_cofre(Chaveiro& chaveiro, std::string_view conta) {
    if (auto e = conta_invalida(conta)) return nucleo::falha(std::move(*e));
    auto r = chaveiro.ler(conta);
    if (!r)
        return nucleo::falha(
            fmt::format("Não foi possível ler a sessão salva: {}", descrever_erro_chaveiro(r.erro())));
    // An empty item counts as missing, so an empty base or access token means no saved session
    // rather than a broken one.
    if (!*r || (*r)->empty()) return std::optional<std::string>{};
    if (!utf8_valido(**r))
        return nucleo::falha(std::string("Não foi possível ler a sessão salva: Data is not UTF-8 encoded"));
    return std::move(*r);
}

void apagar_do_cofre(Chaveiro& chaveiro, std::string_view conta) {
    if (conta.empty()) return;
    (void)chaveiro.apagar(conta);
}

std::optional<std::string> salvar_sessao_no_cofre(Chaveiro& chaveiro, const SessaoSalva& sessao) {
    auto texto_apagar = [](const ErroChaveiro& e) {
        return fmt::format("Não foi possível salvar a sessão: {}", descrever_erro_chaveiro(e));
    };
    // Returning here skips the cleanup below on purpose: the old session is still whole and must
    // not be erased.
    if (auto r = chaveiro.apagar(conta_base_url); !r) return texto_apagar(r.erro());

    // Daqui em diante não há base salva: uma falha deixa, no máximo, tokens sem sessão, que a
    // limpeza ao final tenta tirar.
    std::optional<std::string> erro;
    if (auto r = gravar_no_cofre(chaveiro, conta_access_token, sessao.access_token); !r) {
        erro = std::move(r.erro());
    } else if (sessao.refresh_token && !sessao.refresh_token->empty()) {
        // An empty renewal token takes the delete branch instead, matching ler_do_cofre, which
        // reads empty as missing.
        if (auto g = gravar_no_cofre(chaveiro, conta_refresh_token, *sessao.refresh_token); !g) erro = std::move(g.erro());
    } else if (auto a = chaveiro.apagar(conta_refresh_token); !a) {
        // Um token de renovação antigo ao lado da sessão nova seria usado com ela.
        erro = texto_apagar(a.erro());
    }
    if (!erro) {
        auto r = gravar_no_cofre(chaveiro, conta_base_url, sessao.base_url);
        if (r) return std::nullopt;
        erro = std::move(r.erro());
    }
    // Clears the base too, in case the failed write left something behind. Deletion errors are
    // dropped, so the caller gets the failure that stopped the save.
    for (auto conta : {conta_base_url, conta_access_token, conta_refresh_token}) apagar_do_cofre(chaveiro, conta);
    return erro;
}

nucleo::Resultado<std::optional<SessaoSalva>> ler_sessao_salva(Chaveiro& chaveiro) {
    auto base = ler_do_cofre(chaveiro, conta_base_url);
    if (!base) return nucleo::falha(std::move(base.erro()));
    if (!*base) return std::optional<SessaoSalva>{};
    auto acesso = ler_do_cofre(chaveiro, conta_access_token);
    if (!acesso) return nucleo::falha(std::move(acesso.erro()));
    if (!*acesso) return std::optional<SessaoSalva>{};
    auto renovacao = ler_do_cofre(chaveiro, conta_refresh_token);
    if (!renovacao) return nucleo::falha(std::move(renovacao.erro()));
    // A missing renewal token still yields a session; sessao_da_salva then uses it without
    // renewing.
    return std::optional<SessaoSalva>(SessaoSalva{std::move(**base), std::move(**acesso), std::move(*renovacao)});
}

}  // namespace brivo::api
