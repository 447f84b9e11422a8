// A atualização e o reinício que a página pede: "updater|check" (a oferta ou null),
// "updater|download_and_install" (com os eventos "atualizacao" de progresso para a janela que
// pediu) e "process|restart". A verificação e o download correm no runtime como tarefas de
// comando (`app::TarefasComando`): o fim do processo as cancela (a transferência HTTP é
// interrompida e o temporário sai) e espera por elas antes de parar o runtime. A resposta e os
// eventos voltam ao laço principal.

#include "app/identidade.hpp"
#include "app/tarefas_comando.hpp"
#include "casca/aplicativo.hpp"
#include "casca/configuracao_atualizacao.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/cancelamento.hpp"
#include "nucleo/runtime.hpp"
#include "plataforma/atualizador.hpp"
#include "plataforma/instalacao_executavel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

namespace brivo::casca {

namespace {

using nlohmann::ordered_json;
using nucleo::falha;

constexpr std::string_view alvo_casca_atualizacao = "app_tui_lib::atualizacao";

/// O que updater|check e download_and_install respondem num build sem endereço e chave de
/// atualização (a página reconhece a frase e não a trata como falha).
constexpr std::string_view texto_nao_configurada = "As atualizações não estão configuradas nesta versão do Brivo Tui.";
constexpr std::string_view texto_encerrando = "O Brivo Tui está encerrando; a atualização não foi feita.";

/// A vaga da tarefa em `app::TarefasComando`: solta ao fim da corrotina, e o encerramento espera
/// todas as vagas.
class VagaDeTarefa {
public:
    explicit VagaDeTarefa(std::shared_ptr<app::TarefasComando> tarefas) : tarefas_(std::move(tarefas)) {}
    VagaDeTarefa(VagaDeTarefa&& outra) noexcept : tarefas_(std::move(outra.tarefas_)) {}
    VagaDeTarefa& operator=(VagaDeTarefa&&) = delete;
    ~VagaDeTarefa() {
        if (tarefas_) tarefas_->terminar();
    }

private:
    std::shared_ptr<app::TarefasComando> tarefas_;
};

/// Conclui uma vez: responde a oferta, null ou a frase da falha. Roda num strand do runtime.
asio::awaitable<void> verificar_para_pagina(std::shared_ptr<plataforma::Atualizador> atualizador,
                                            app::Resolvedor resolvedor, nucleo::TokenCancelamento cancelamento,
                                            [[maybe_unused]] VagaDeTarefa vaga) {
    auto verificada = co_await nucleo::ate_cancelar(cancelamento, atualizador->verificar());
    if (!verificada) {
        resolvedor.responder(falha(std::string(texto_encerrando)));
        co_return;
    }
    auto& r = *verificada;
    if (!r) {
        resolvedor.responder(falha(plataforma::frase_da_falha(r.erro(), atualizador->configuracao().executavel)));
        co_return;
    }
    if (!r->has_value()) {
        resolvedor.responder(ordered_json(nullptr));
        co_return;
    }
    const plataforma::OfertaAtualizacao& oferta = **r;
    ordered_json j{{"id", oferta.id}, {"versao", oferta.versao}, {"versaoAtual", oferta.versao_atual}};
    if (!oferta.notas.empty()) j["notas"] = oferta.notas;
    if (!oferta.data.empty()) j["data"] = oferta.data;
    resolvedor.responder(std::move(j));
}

/// Conclui uma vez: null quando instalou, ou a frase da falha. Roda num strand do runtime.
asio::awaitable<void> instalar_para_pagina(std::shared_ptr<plataforma::Atualizador> atualizador, std::uint64_t id,
                                           std::function<void(const plataforma::EventoDownload&)> ao_progredir,
                                           app::Resolvedor resolvedor, nucleo::TokenCancelamento cancelamento,
                                           [[maybe_unused]] VagaDeTarefa vaga) {
    // Cancelado (o aplicativo saindo), o download é interrompido e a corrotina do atualizador só
    // conclui depois de apagar o temporário ao lado do executável.
    auto instalada = co_await nucleo::ate_cancelar(cancelamento, atualizador->baixar_e_instalar(id, std::move(ao_progredir)));
    if (!instalada) {
        LOG_INFO(alvo_casca_atualizacao, "[atualizacao] download interrompido pelo encerramento");
        resolvedor.responder(falha(std::string(texto_encerrando)));
        co_return;
    }
    auto& r = *instalada;
    if (!r) {
        resolvedor.responder(falha(plataforma::frase_da_falha(r.erro(), atualizador->configuracao().executavel)));
        co_return;
    }
    resolvedor.responder(ordered_json(nullptr));
}

/// O evento como a página o lê: {"id", "event": "Started" | "Progress" | "Finished", "data"}.
ordered_json carga_do_evento(std::uint64_t id, const plataforma::EventoDownload& e) {
    using Tipo = plataforma::EventoDownload::Tipo;
    switch (e.tipo) {
        case Tipo::iniciado: {
            ordered_json dados = ordered_json::object();
            if (e.tamanho) dados["contentLength"] = *e.tamanho;
            return {{"id", id}, {"event", "Started"}, {"data", std::move(dados)}};
        }
        case Tipo::progresso:
            return {{"id", id}, {"event", "Progress"}, {"data", {{"chunkLength", e.pedaco}}}};
        case Tipo::concluido:
            break;
    }
    return {{"id", id}, {"event", "Finished"}};
}

}  // namespace

void Aplicativo::criar_atualizador() {
    // O temporário de uma instalação que morreu no meio (kill -9, queda de energia) ficaria ao
    // lado do executável para sempre. Ler a pasta vai para o pool de bloqueio: não atrasa a janela.
    if (!executavel_.empty())
        asio::post(partida_.runtime->pool_bloqueio(),
                   [executavel = executavel_] { plataforma::remover_temporarios_abandonados(executavel); });
    // Um build sem endereço e chave (o de quem compila do código, sem a chave da distribuição)
    // não tem de onde se atualizar: diz isso uma vez, e nenhuma verificação culpa a rede.
    if ((endereco_atualizacao.empty() && contexto_.endereco_atualizacao_teste.empty()) || chave_atualizacao.empty()) {
        LOG_INFO(alvo_casca_atualizacao,
                 "[atualizacao] as atualizações não estão configuradas nesta versão (compilada sem o endereço e a "
                 "chave de atualização)");
        return;
    }
    auto chave = plataforma::ler_chave_publica(chave_atualizacao);
    if (!chave) {
        LOG_ERROR(alvo_casca_atualizacao, "[atualizacao] a chave pública configurada não se lê: {}",
                  plataforma::descrever(chave.erro()));
        return;
    }
    plataforma::ConfiguracaoAtualizador configuracao;
    configuracao.endereco_manifesto = std::string(endereco_atualizacao);
    configuracao.chave = *chave;
    configuracao.versao_atual = std::string(app::versao_aplicativo);
    configuracao.executavel = executavel_;
    if (!contexto_.endereco_atualizacao_teste.empty()) {
        configuracao.endereco_manifesto = contexto_.endereco_atualizacao_teste;
        configuracao.http.raizes_extras_pem = contexto_.raizes_atualizacao_teste_pem;
    }
    if (contexto_.segundos_parada_atualizacao_teste > 0)
        configuracao.velocidade_minima_pacote.duracao = std::chrono::seconds(contexto_.segundos_parada_atualizacao_teste);
    auto criado = plataforma::Atualizador::criar(std::move(configuracao), partida_.runtime->pool_bloqueio());
    if (!criado) {
        LOG_ERROR(alvo_casca_atualizacao, "[atualizacao] {}", criado.erro());
        return;
    }
    atualizador_ = std::move(*criado);
}

void Aplicativo::executar_comando_atualizacao(JanelaWeb& origem, std::string_view chave, const ordered_json& args,
                                              std::shared_ptr<RespostaPagina> resposta) {
    if (chave == "process|restart") {
        if (executavel_.empty())
            return resposta->responder(falha(std::string("Não foi possível localizar o executável do Brivo Tui para reiniciar.")));
        resposta->responder(ordered_json(nullptr));
        reiniciar_ = true;
        // O caminho de "Sair": a chamada em curso é desligada (BYE com prazo curto, registro
        // fechado) antes; só então a instância nova é iniciada.
        return encerrar(0);
    }
    if (!atualizador_) {
        const bool configurada = !(endereco_atualizacao.empty() && contexto_.endereco_atualizacao_teste.empty()) &&
                                 !chave_atualizacao.empty();
        return resposta->responder(falha(std::string(configurada ? "A atualização não está disponível nesta instalação."
                                                                 : texto_nao_configurada)));
    }
    // Uma tarefa de comando como as do núcleo: filha da raiz que o encerramento cancela.
    auto tarefas = partida_.ambiente->tarefas;
    auto cancelamento = tarefas->comecar();
    if (!cancelamento) return resposta->responder(falha(std::string(texto_encerrando)));
    VagaDeTarefa vaga(tarefas);

    if (chave == "updater|check") {
        asio::co_spawn(partida_.runtime->executor(),
                       verificar_para_pagina(atualizador_, resolvedor_para(std::move(resposta)), std::move(*cancelamento),
                                             std::move(vaga)),
                       asio::detached);
        return;
    }

    // updater|download_and_install
    auto id = args.find("id");
    if (id == args.end() || !id->is_number_unsigned())
        return resposta->responder(falha(std::string("download_and_install precisa do id da atualização.")));  // a vaga sai aqui
    const std::uint64_t numero = id->get<std::uint64_t>();
    // Os eventos vão à janela que pediu, pelo rótulo (ela pode ter sido fechada no meio), e
    // na ordem em que aconteceram: cada um entra na fila do laço principal atrás do anterior.
    std::weak_ptr<Aplicativo*> vivo = vivo_;
    auto ao_progredir = [vivo, rotulo = origem.rotulo(), numero](const plataforma::EventoDownload& e) {
        entregar_no_principal([vivo, rotulo, carga = carga_do_evento(numero, e)] {
            auto eu = vivo.lock();
            if (!eu) return;
            if (JanelaWeb* janela = (*eu)->janela(rotulo)) janela->emitir("atualizacao", carga);
        });
    };
    asio::co_spawn(partida_.runtime->executor(),
                   instalar_para_pagina(atualizador_, numero, std::move(ao_progredir), resolvedor_para(std::move(resposta)),
                                        std::move(*cancelamento), std::move(vaga)),
                   asio::detached);
}

void Aplicativo::iniciar_substituto() {
    const std::string caminho = executavel_.string();
    gchar* argv[] = {const_cast<gchar*>(caminho.c_str()), const_cast<gchar*>("--gapplication-replace"), nullptr};
    GError* erro = nullptr;
    // Sem G_SPAWN_LEAVE_DESCRIPTORS_OPEN: nenhum descritor desta instância passa para a nova.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &erro)) {
        LOG_ERROR(alvo_casca_atualizacao, "[atualizacao] não foi possível reiniciar {}: {}", caminho,
                  erro ? erro->message : "?");
        if (erro) g_error_free(erro);
        return;
    }
    LOG_INFO(alvo_casca_atualizacao, "[atualizacao] reiniciando por {}", caminho);
}

}  // namespace brivo::casca
