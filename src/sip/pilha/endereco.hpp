#pragma once
// name-addr e addr-spec com parâmetros de cabeçalho (RFC 3261 §20.10, §20.20, §20.39):
// From, To, Contact, Route, Record-Route, Refer-To, Reply-To.

#include "nucleo/resultado.hpp"
#include "sip/pilha/cabecalho_erro.hpp"
#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/parametros.hpp"
#include "sip/pilha/uri.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::pilha {

struct Endereco {
    /// Nome de exibição sem aspas e sem escapes; ausente quando não veio.
    std::optional<std::string> nome_exibicao;
    /// A URI como texto (qualquer esquema: sip, sips, tel…), sem "<>".
    std::string uri;
    /// Veio entre "<>"? A escrita sempre usa "<>" (evita ler parâmetros da URI como do cabeçalho).
    bool entre_colchetes = true;
    /// Parâmetros do cabeçalho (tag, expires, q…); os valores entre aspas ficam com as aspas.
    Parametros parametros;

    std::optional<std::string_view> tag() const { return valor_parametro(parametros, "tag"); }
    /// ";expires=N" do Contact, quando numérico (32 bits).
    std::optional<std::uint32_t> expires() const;
    /// A URI lida como sip:/sips:.
    nucleo::Resultado<UriSip, ErroUri> uri_sip() const { return analisar_uri(uri); }
};

/// Lê um endereço só (From, To, Refer-To, um item de Contact/Route).
nucleo::Resultado<Endereco, ErroCabecalho> analisar_endereco(std::string_view valor);
/// Lê uma lista separada por vírgulas (Contact, Route, Record-Route). Um Contact "*" não é
/// endereço: use contato_curinga().
nucleo::Resultado<std::vector<Endereco>, ErroCabecalho> analisar_lista_enderecos(std::string_view valor);

/// Conferem sem montar nada (a leitura da mensagem usa): um endereço só; uma linha de lista
/// (Contact, Route, Record-Route), onde "*" também vale.
bool endereco_valido(std::string_view valor);
bool linha_de_enderecos_valida(std::string_view valor);

/// `"Nome" <uri>;tag=x` — o nome volta entre aspas com escapes.
std::string escrever(const Endereco& e);

/// From e To da mensagem (a primeira linha).
nucleo::Resultado<Endereco, ErroCabecalho> from(const Mensagem& m);
nucleo::Resultado<Endereco, ErroCabecalho> to(const Mensagem& m);
/// Todos os endereços das linhas desse cabeçalho (Contact, Route, Record-Route), na ordem.
/// Sem o cabeçalho, lista vazia.
nucleo::Resultado<std::vector<Endereco>, ErroCabecalho> enderecos(const Mensagem& m, std::string_view nome);
/// O REGISTER traz "Contact: *"?
bool contato_curinga(const Mensagem& m);

}  // namespace brivo::sip::pilha
