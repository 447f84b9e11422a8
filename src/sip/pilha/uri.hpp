#pragma once
// URIs sip: e sips: (RFC 3261 §19.1). O leitor decodifica os escapes "%HH" de usuário, senha,
// parâmetros e cabeçalhos; o escritor escapa de novo só o que a gramática exige, de modo que
// escrever(analisar_uri(x)) é equivalente a x pela regra de §19.1.4, não necessariamente igual
// byte a byte. Quem precisa do texto original (a Request-URI recebida) guarda o texto.

#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/parametros.hpp"
#include "sip/pilha/protocolo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::sip::pilha {

enum class TipoHost : unsigned char { nome, ipv4, ipv6 };

struct UriSip {
    bool sips = false;
    std::string usuario;                  // decodificado; vazio = sem parte de usuário
    std::optional<std::string> senha;     // decodificada
    std::string host;                     // IPv6 sem colchetes
    TipoHost tipo_host = TipoHost::nome;
    std::optional<std::uint16_t> porta;
    Parametros parametros;                // ";transport=tcp;lr" (valores decodificados)
    Parametros cabecalhos;                // "?Subject=x&Priority=urgent" (valores decodificados)

    std::optional<std::string_view> transport() const { return valor_parametro(parametros, "transport"); }
    bool tem_usuario() const { return !usuario.empty(); }
};

/// Por que uma URI não foi lida. O texto de cada uma sai em descrever().
enum class ErroUri : unsigned char {
    vazia,
    longa_demais,
    esquema,        // não é sip: nem sips:
    usuario,        // caractere proibido ou escape "%HH" inválido no usuário
    senha,
    host,           // ausente, nome malformado, IPv4/IPv6 inválido
    porta,          // não numérica ou acima de 65535
    parametro,
    cabecalho,
};

/// Tamanho máximo de uma URI lida, antes de qualquer alocação.
inline constexpr std::size_t uri_tamanho_maximo = 4096;

/// Lê uma URI sip:/sips: completa (sem espaços nas pontas, sem "<>").
nucleo::Resultado<UriSip, ErroUri> analisar_uri(std::string_view texto);
/// O mesmo, com a falha já na forma do tipo endereço ("Address parse error: {}").
nucleo::Resultado<UriSip, ErroSip> analisar_uri_sip(std::string_view texto);

/// Texto curto em português do motivo (a parte interna de "Address parse error: {}").
std::string_view descrever(ErroUri e);

/// Escreve a URI; IPv6 entre colchetes, escapes onde a gramática exige.
std::string escrever(const UriSip& uri);

/// Equivalência de RFC 3261 §19.1.4: esquema, usuário e senha com caixa; host sem caixa; porta
/// ausente ≠ porta padrão; user, ttl, method, maddr e transport precisam bater quando um dos
/// lados os traz; os demais parâmetros só quando os dois trazem; cabeçalhos todos.
bool equivalentes(const UriSip& a, const UriSip& b);

/// sip:usuario@host[:porta][;transport=TCP|TLS] — sips: para TLS; UDP sem parâmetro.
/// Um host com ":" é IPv6 e sai entre colchetes.
UriSip montar_uri_sip(std::string_view usuario, std::string_view host,
                      std::optional<std::uint16_t> porta, Protocolo transporte);

/// Host como a gramática o escreve (IPv6 entre colchetes) e, com porta, ":porta".
std::string escrever_hostport(std::string_view host, TipoHost tipo, std::optional<std::uint16_t> porta);
/// Classifica um host em texto (sem colchetes) como IPv4, IPv6 ou nome; vazio se malformado.
std::optional<TipoHost> classificar_host(std::string_view host);

}  // namespace brivo::sip::pilha
