#pragma once
// A sessão do painel guardada no chaveiro: três itens, um por conta.

#include "api/chaveiro.hpp"
#include "nucleo/resultado.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::api {

inline constexpr std::string_view conta_base_url = "painel-base-url";
inline constexpr std::string_view conta_access_token = "painel-access-token";
inline constexpr std::string_view conta_refresh_token = "painel-refresh-token";

struct SessaoSalva {
    std::string base_url;
    std::string access_token;
    std::optional<std::string> refresh_token;

    bool operator==(const SessaoSalva&) const = default;
};

/// Falha: "Não foi possível salvar a sessão: {}" (ou "…acessar o cofre: {}").
nucleo::Resultado<void> gravar_no_cofre(Chaveiro& chaveiro, std::string_view conta,
                                        std::string_view valor);
/// Item ausente ou vazio: nullopt. Falha: "Não foi possível ler a sessão salva: {}".
nucleo::Resultado<std::optional<std::string>> ler_do_cofre(Chaveiro& chaveiro, std::string_view conta);
/// Toda falha, item ausente inclusive, é descartada.
void apagar_do_cofre(Chaveiro& chaveiro, std::string_view conta);
/// Lê os três itens em ordem; sem base ou sem token de acesso não há sessão salva.
nucleo::Resultado<std::optional<SessaoSalva>> ler_sessao_salva(Chaveiro& chaveiro);

/// Grava a sessão inteira com a base como marca de conclusão: apaga a base, grava o token de
/// acesso, grava (ou apaga) o de renovação e só então grava a base. Na primeira falha para e
/// devolve o texto ("Não foi possível salvar a sessão: {}"), sem base no chaveiro; assim
/// ler_sessao_salva nunca lê uma base de uma sessão ao lado de tokens de outra. Se nem a base
/// antiga sai, nada é gravado e a sessão antiga fica inteira.
std::optional<std::string> salvar_sessao_no_cofre(Chaveiro& chaveiro, const SessaoSalva& sessao);

/// A descrição em inglês de uma falha do chaveiro, como entra nas frases acima.
std::string descrever_erro_chaveiro(const ErroChaveiro& erro);

}  // namespace brivo::api
