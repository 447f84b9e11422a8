/*
 * Gathers what the main window needs into one value, refusing to build it when the embedded page
 * cannot be obtained. The threaded variant runs the same builder on a pthread. Input and result
 * cross between the threads through a struct on the caller's stack, so the caller blocks until the
 * thread ends.
 */
#include "casca/contexto.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace brivo::casca {

OpcoesJanela opcoes_janela_principal() {
    OpcoesJanela o;
    o.rotulo = "main";
    o.url = "index.html";
    o.titulo = "Brivo Tui";
    o.largura = 480;
    o.altura = 600;
    o.largura_minima = 380;
    o.altura_minima = 600;
    o.centralizar = true;
    o.redimensionavel = true;
    o.maximizavel = false;
    o.decorada = false;
    o.visivel = true;
    return o;
}

nucleo::Resultado<ContextoAplicacao> montar_contexto(const TabelaRecursos& tabela) {
    if (!tabela.obter("/index.html")) return nucleo::falha(std::string("a página embutida não decodifica"));
    ContextoAplicacao contexto;
    // Only the address is kept, so the table must outlive the context and its copies.
    contexto.tabela = &tabela;
    contexto.politica_conteudo = politica_conteudo(tabela);
    contexto.janela_principal = opcoes_janela_principal();
    return contexto;
}

nucleo::Resultado<ContextoAplicacao> montar_contexto_em_thread(const TabelaRecursos& tabela) {
    struct Trabalho {
        const TabelaRecursos* tabela;
        std::optional<nucleo::Resultado<ContextoAplicacao>> resultado;
    } trabalho{&tabela, std::nullopt};

    pthread_attr_t atributos;
    pthread_attr_init(&atributos);
    // 8u << 20 is 8,388,608 bytes; pthread_create reads the attributes, so the size must be set
    // before it.
    pthread_attr_setstacksize(&atributos, 8u << 20);
    pthread_t thread;
    int erro = pthread_create(
        &thread, &atributos,
        [](void* p) -> void* {
            auto* t = static_cast<Trabalho*>(p);
            t->resultado.emplace(montar_contexto(*t->tabela));
            return nullptr;
        },
        &trabalho);
    pthread_attr_destroy(&atributos);
    if (erro != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    // Joining first guarantees that resultado is filled before it is read and that trabalho
    // outlives the thread using it.
    pthread_join(thread, nullptr);
    return std::move(*trabalho.resultado);
}

}  // namespace brivo::casca
