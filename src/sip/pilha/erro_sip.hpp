#pragma once
// Os tipos de erro da pilha SIP e a forma de exibição de cada um. É o texto de exibição que
// sobe até o comando e o log ("Address parse error: porta inválida"); dentro da pilha o código
// ramifica sobre `TipoErroSip` e sobre os enums de cada camada (ErroAnalise, ErroUri, ...).

#include <string>

namespace brivo::sip::pilha {

enum class TipoErroSip : unsigned char {
    generico,      // "Error: {}"
    entrada_saida, // "I/O error: {}"
    transporte,    // "Transport layer error: {}: {}"
    dns,           // "DNS resolution error: {}"
    mensagem,      // "SIP message error: {}"
    transacao,     // "Transaction error: {}: {}"
    endpoint,      // "Endpoint error: {}"
    dialogo,       // "Dialog error:{}({})"
    endereco,      // "Address parse error: {}"
    websocket,     // "WebSocket error: {}"
};

struct ErroSip {
    TipoErroSip tipo = TipoErroSip::generico;
    std::string texto;    // o primeiro campo da forma de exibição
    std::string detalhe;  // o segundo campo (só transporte, transação e diálogo)

    /// A forma de exibição do tipo, preenchida com texto e detalhe.
    std::string exibir() const;
};

inline ErroSip erro_generico(std::string texto) { return {TipoErroSip::generico, std::move(texto), {}}; }
inline ErroSip erro_endereco(std::string texto) { return {TipoErroSip::endereco, std::move(texto), {}}; }
inline ErroSip erro_mensagem(std::string texto) { return {TipoErroSip::mensagem, std::move(texto), {}}; }

}  // namespace brivo::sip::pilha
