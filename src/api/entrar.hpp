#pragma once
// Entrada no painel por senha, por código enviado ao usuário e pelo segundo fator.

#include "api/aplicar_sessao.hpp"
#include "api/respostas_entrada.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace brivo::api {

struct DoisFatores {
    std::string temp_token;
};

/// O desfecho de uma resposta aceita: a sessão nova ou o segundo fator pendente.
using DesfechoLogin = std::variant<SessaoPainel, DoisFatores>;

struct ResultadoLogin {
    std::string etapa;  // "autenticado" ou "dois_fatores"
    std::optional<std::string> temp_token;
    std::optional<ContaSip> conta;
};

nlohmann::ordered_json serializar_resultado_login(const ResultadoLogin& resultado);

/// O corpo lido como RespostaLogin; qualquer falha é "A API respondeu em formato inesperado.".
nucleo::Resultado<RespostaLogin> ler_resposta_login(const RespostaHttp& resposta);

/// Julga a resposta. Consome a base e o cliente: vão para a sessão ou são descartados.
nucleo::Resultado<DesfechoLogin> interpretar_resposta_login(std::string base_url, std::shared_ptr<ClienteHttp> cliente,
                                                            std::uint16_t status, RespostaLogin resposta);

asio::awaitable<nucleo::Resultado<ResultadoLogin>> concluir_login(const ServicosPainel& servicos,
                                                                  SlotSessaoPainel& slot, DesfechoLogin desfecho);

// Os comandos. Cada um monta o seu cliente, faz uma requisição e conclui uma vez com a
// resposta JSON para a página ou a frase de falha; retomam no executor de quem chamou.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_entrar(const ServicosPainel& servicos,
                                                                         SlotSessaoPainel& slot,
                                                                         Credenciais credenciais);
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_solicitar_codigo(
    const ServicosPainel& servicos, std::string base_url, std::string identificador, std::optional<std::string> canal);
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_entrar_codigo(const ServicosPainel& servicos,
                                                                                SlotSessaoPainel& slot,
                                                                                std::string base_url, std::string email,
                                                                                std::string codigo);
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_confirmar_2fa(const ServicosPainel& servicos,
                                                                                SlotSessaoPainel& slot,
                                                                                std::string base_url,
                                                                                std::string temp_token,
                                                                                std::string codigo);

}  // namespace brivo::api
