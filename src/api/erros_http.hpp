#pragma once
// As frases com que uma requisição ao painel falha.

#include "api/cliente_http.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace brivo::api {

inline constexpr std::string_view texto_tempo_esgotado = "A API não respondeu a tempo. Verifique a conexão.";
inline constexpr std::string_view texto_sem_conexao =
    "Não foi possível conectar à API. Verifique o endereço e a rede.";
inline constexpr std::string_view texto_formato_inesperado = "A API respondeu em formato inesperado.";

/// O motivo de uma falha de transporte, em português e em minúsculas, para completar uma frase
/// ("Falha de comunicação com a API: {}"): pela causa, nunca pelo texto em inglês da libcurl. Um
/// código sem frase própria sai com o número ("erro 56 da libcurl").
std::string motivo_erro_http(const ErroHttp& erro);

/// A frase de uma requisição que não obteve resposta. O prazo vem antes da conexão:
/// uma conexão que não se completa a tempo conta como prazo esgotado.
std::string traduzir_erro_http(const ErroHttp& erro);

/// A frase-padrão do código (RFC 9110 e registro da IANA), ou "<unknown status code>".
std::string_view frase_status_http(std::uint16_t status);

/// "A API respondeu 404 Not Found."
std::string texto_status_inesperado(std::uint16_t status);

/// "Não foi possível preparar a conexão: {}"
std::string texto_falha_preparar(std::string_view descricao);

inline bool status_sucesso(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace brivo::api
