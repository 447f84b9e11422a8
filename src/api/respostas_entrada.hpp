/*
 * Plain records for signing in to the panel, with one ler_json overload per record. The empty
 * std::type_identity<T> argument picks the overload, because C++ can't overload on the return type
 * alone. RespostaLogin and RespostaQrStatus both carry DadosLogin, so tokens have the same shape
 * whichever way they arrive. Optional fields keep a missing value distinct from false or an empty
 * string, and the code that uses a record decides what missing means.
 */
#pragma once
// Os registros da entrada no painel: o argumento de painel_entrar e as respostas da API de
// membros (senha, código, segundo fator, renovação e QR), com os seus leitores estritos.

#include "nucleo/json_estrito.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brivo::api {

namespace json = nucleo::json;

struct Credenciais {
    std::string base_url;
    std::string usuario;
    std::string senha;
    std::optional<std::string> tenant;
};

struct DadosLogin {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
};

struct RespostaLogin {
    // renovar_sessao_salva takes a missing flag as true; an explicit false fails the renewal even
    // when the HTTP status is a success.
    std::optional<bool> success;
    // When present, this text replaces the fixed expiry phrase if a renewal is refused.
    std::optional<std::string> message;
    std::optional<bool> requires_2fa;
    std::optional<std::string> temp_token;
    std::optional<DadosLogin> data;
};

struct CanalCodigo {
    std::string type;
    std::string masked;
};

struct RespostaSolicitacaoCodigo {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<bool> needsChannelSelection;
    std::optional<std::string> email;
    std::optional<std::vector<CanalCodigo>> options;
    std::optional<std::string> channel;
    std::optional<std::string> maskedTarget;
};

struct DadosQrGerado {
    // Not optional, unlike the expiry: once in this record, a missing code would look the same as
    // an empty one.
    std::string code;
    std::optional<std::uint64_t> expires_in;
};

struct RespostaQrGerado {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<DadosQrGerado> data;
};

struct RespostaQrStatus {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<std::string> status;
    std::optional<DadosLogin> data;
};

nucleo::Resultado<Credenciais, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<Credenciais>);
nucleo::Resultado<DadosLogin, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<DadosLogin>);
nucleo::Resultado<RespostaLogin, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<RespostaLogin>);
nucleo::Resultado<CanalCodigo, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<CanalCodigo>);
nucleo::Resultado<RespostaSolicitacaoCodigo, json::FalhaJson> ler_json(
    const json::Valor& v, std::type_identity<RespostaSolicitacaoCodigo>);
nucleo::Resultado<DadosQrGerado, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<DadosQrGerado>);
nucleo::Resultado<RespostaQrGerado, json::FalhaJson> ler_json(const json::Valor& v,
                                                             std::type_identity<RespostaQrGerado>);
nucleo::Resultado<RespostaQrStatus, json::FalhaJson> ler_json(const json::Valor& v,
                                                             std::type_identity<RespostaQrStatus>);

}  // namespace brivo::api
