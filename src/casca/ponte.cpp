/*
 * Settles the promises behind page messages and pushes events to the page through WebKit. A
 * resolver built here shares ownership of one RespostaPagina and is given entregar_no_principal,
 * so the answer reaches responder on the GLib main loop. The promise is settled in responder, or
 * in the destructor when no answer came, and both lower the same counter that the constructor
 * raised.
 */
#include "casca/ponte.hpp"

#include "nucleo/json_estrito.hpp"

#include <string>

namespace brivo::casca {

namespace {
// A plain integer with no lock, so replies must be created, answered and destroyed on the main
// thread.
std::size_t pendentes = 0;
}

std::size_t respostas_pendentes() { return pendentes; }

// Takes its own reference to both objects, so they stay alive after the message handler returns.
RespostaPagina::RespostaPagina(WebKitScriptMessageReply* resposta, JSCContext* contexto)
    : resposta_(webkit_script_message_reply_ref(resposta)), contexto_(JSC_CONTEXT(g_object_ref(contexto))) {
    ++pendentes;
}

RespostaPagina::~RespostaPagina() {
    // Still set means responder has not run; otherwise reference and count were already given back
    // there.
    if (resposta_) {
        webkit_script_message_reply_return_error_message(resposta_, "O comando foi interrompido antes de responder.");
        webkit_script_message_reply_unref(resposta_);
        --pendentes;
    }
    g_object_unref(contexto_);
}

void RespostaPagina::responder(const app::Resposta& resposta) {
    if (!resposta_) return;
    if (resposta.ok()) {
        const std::string texto = nucleo::json::escrever(resposta.valor());
        JSCValue* valor = jsc_value_new_from_json(contexto_, texto.c_str());
        // Without this fallback, text that yields no value would leave nothing to resolve with or
        // to unref below.
        if (!valor) valor = jsc_value_new_null(contexto_);
        webkit_script_message_reply_return_value(resposta_, valor);
        g_object_unref(valor);
    } else {
        webkit_script_message_reply_return_error_message(resposta_, resposta.erro().c_str());
    }
    // Nulling the field makes a second responder call return at its first line and keeps the
    // destructor from releasing twice.
    webkit_script_message_reply_unref(std::exchange(resposta_, nullptr));
    --pendentes;
}

void entregar_no_principal(std::function<void()> trabalho) {
    using Trabalho = std::function<void()>;
    // The work may run after this function returns, so it lives on the heap; G_SOURCE_REMOVE makes
    // it run once and the destroy callback then frees it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer dados) -> gboolean {
            (*static_cast<Trabalho*>(dados))();
            return G_SOURCE_REMOVE;
        },
        new Trabalho(std::move(trabalho)), [](gpointer dados) { delete static_cast<Trabalho*>(dados); });
}

app::Resolvedor resolvedor_para(std::shared_ptr<RespostaPagina> resposta) {
    return app::Resolvedor([resposta = std::move(resposta)](app::Resposta r) { resposta->responder(r); },
                           entregar_no_principal);
}

void emitir_evento(WebKitWebView* visao, std::string_view nome, const nlohmann::ordered_json& carga) {
    static constexpr char corpo[] =
        "if (typeof window.brivoEvento === 'function') window.brivoEvento(nome, JSON.parse(carga));";
    GVariantDict argumentos;
    g_variant_dict_init(&argumentos, nullptr);
    const std::string nome_texto(nome);
    const std::string carga_texto = nucleo::json::escrever(carga);
    // The keys must match the names used in corpo. Format "s" copies the text, so both local
    // strings may die before the script runs.
    g_variant_dict_insert(&argumentos, "nome", "s", nome_texto.c_str());
    g_variant_dict_insert(&argumentos, "carga", "s", carga_texto.c_str());
    webkit_web_view_call_async_javascript_function(visao, corpo, -1, g_variant_dict_end(&argumentos), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace brivo::casca
