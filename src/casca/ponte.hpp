#pragma once
// Os dois sentidos da ponte entre a página e o processo: a resposta a uma mensagem da página
// (uma Promise do lado dela) e os eventos que a casca manda à página.

#include "app/comando.hpp"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace brivo::casca {

/// A resposta pendente de uma mensagem da página. Guarda a referência da resposta do WebKit
/// (e o contexto JavaScript onde o valor é montado) até responder; responde uma vez só, e
/// destruída sem ter respondido rejeita a Promise, que nunca fica pendurada. Usada só na thread
/// principal; quem responde de outra thread passa pela entrega_principal.
class RespostaPagina {
public:
    RespostaPagina(WebKitScriptMessageReply* resposta, JSCContext* contexto);
    ~RespostaPagina();
    RespostaPagina(const RespostaPagina&) = delete;
    RespostaPagina& operator=(const RespostaPagina&) = delete;

    /// Resolve a Promise com o valor, ou a rejeita com o texto do erro (a página o vê em
    /// e.message). Se a página recarregou no meio, o WebKit descarta a resposta.
    void responder(const app::Resposta& resposta);

private:
    WebKitScriptMessageReply* resposta_;
    JSCContext* contexto_;
};

/// Quantas respostas à página existem e ainda não responderam (só na thread principal). Com a
/// página parada, zero: uma a mais é uma Promise pendurada ou uma resposta vazada.
std::size_t respostas_pendentes();

/// Leva um trabalho ao laço principal do GLib (roda na hora quando já se está nele).
void entregar_no_principal(std::function<void()> trabalho);

/// O resolvedor de um comando do núcleo chamado pela página: a resposta chega à página na
/// thread principal, exatamente uma vez.
app::Resolvedor resolvedor_para(std::shared_ptr<RespostaPagina> resposta);

/// Chama window.brivoEvento(nome, carga) na página da visão, com os argumentos passados como
/// valores (nunca JavaScript montado com texto). Sem a função na página, nada acontece.
void emitir_evento(WebKitWebView* visao, std::string_view nome, const nlohmann::ordered_json& carga);

}  // namespace brivo::casca
