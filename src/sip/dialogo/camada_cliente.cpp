// O INVITE nosso (UAC): a tarefa em volta de ConviteCliente, com a autenticação, o CANCEL e os
// 2xx que chegam depois da transação.
#include "sip/dialogo/camada_interno.hpp"

#include "diagnostico/log.hpp"
#include "sip/pilha/cseq.hpp"

namespace brivo::sip::dialogo {

using namespace pilha;
using namespace interno;

void DialogoCliente::acordar_provisoria(bool houve) {
    auto lista = std::move(esperando_provisoria_);
    esperando_provisoria_.clear();
    for (auto& e : lista) e.enviar(houve);
}

void DialogoCliente::ao_receber(const Mensagem& resposta) {
    conferir_strand("camada: resposta ao INVITE");
    if (!convite_) return;
    auto s = convite_->ao_receber(resposta);
    bool confirmou = false;
    for (auto& e : s.eventos) {
        auto agora = fase();
        if (e.fase == Fase::early && agora != Fase::early && agora != Fase::terminated) {
            mudar_fase(Fase::early);
            publicar(TipoEvento::early);
        } else if (e.fase == Fase::confirmed && agora != Fase::terminated) {
            // Encerrado, um 2xx tardio de outro ramo só recebe o ACK (abaixo): não volta à tabela.
            mudar_fase(Fase::confirmed);
            dialogo_ = *convite_->dialogo();
            rechavear(dialogo_->id());
            publicar(TipoEvento::confirmed);
            confirmou = true;
        } else if (e.fase == Fase::terminated) {
            terminar(e.motivo);
        }
    }
    if (resposta.status > 100) acordar_provisoria(resposta.status < 200);
    auto camada = camada_.lock();
    if (!camada) return;
    for (auto& env : s.envios) {
        if (env.mensagem.metodo == "BYE") {
            // O BYE de um ramo recusado pode ser desafiado: segue numa tarefa própria.
            auto self = std::static_pointer_cast<DialogoCliente>(shared_from_this());
            auto tarefa = [self, bye = std::move(env.mensagem)]() mutable -> asio::awaitable<void> {
                co_await self->encerrar_ramo(std::move(bye));
            };
            asio::co_spawn(camada->executor(), std::move(tarefa), asio::detached);
            continue;
        }
        if (env.mensagem.metodo == "ACK") copiar_credenciais(convite_->invite(), env.mensagem);
        camada->endpoint()->enviar(std::move(env.mensagem));
    }
    if (confirmou && cancelar_pedido_) {
        // Um 200 cruzou o CANCEL: o diálogo recebeu ACK acima e termina com BYE (um só, mesmo
        // que quem discou também desligue: executar_bye junta os dois).
        LOG_INFO(alvo_log, "[sip] 200 cruzou o CANCEL; enviando BYE");
        auto self = std::static_pointer_cast<DialogoCliente>(shared_from_this());
        auto tarefa = [self]() -> asio::awaitable<void> {
            auto par = nucleo::canal_unico<Concluido>();
            co_await self->executar_bye(std::move(par.first));
        };
        asio::co_spawn(camada->executor(), std::move(tarefa), asio::detached);
    }
}

asio::awaitable<void> DialogoCliente::encerrar_ramo(Mensagem bye) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) co_return;
    for (int tentativas = 0;; ++tentativas) {
        auto tx = camada->endpoint()->enviar(bye);
        auto r = co_await tx->resposta_final();
        if (!r.ok() || (r->status != 401 && r->status != 407) || tentativas >= max_retentativas) co_return;
        auto cs = cseq(bye);
        if (!credenciais_ || !cs.ok() || !autenticar(*credenciais_, *r, bye)) co_return;
        bye.definir("CSeq", std::to_string(cs->numero + 1) + " BYE");
    }
}

asio::awaitable<void> DialogoCliente::conduzir(Mensagem invite, IdDialogo chave,
                                               nucleo::EmissorUnico<RespostaNoDialogo> desfecho) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) co_return;
    conferir_strand("camada: conduzir");
    // Na tabela antes de o INVITE sair: a primeira resposta já acha o diálogo.
    rechavear(chave);
    publicar(TipoEvento::calling);
    bool entregue = false;
    for (int tentativas = 0;; ++tentativas) {
        auto tx = camada->endpoint()->enviar(invite);
        if (!convite_)
            convite_.emplace(tx->requisicao());
        else
            convite_->reenviado(tx->requisicao());
        bool repetir = false;
        bool trying = false;
        for (;;) {
            auto r = co_await tx->proxima_resposta();
            if (!r.ok()) {
                if (!entregue) {
                    final_recebido_ = true;
                    auto s = convite_->ao_terminar(r.erro().exibir());
                    for (auto& e : s.eventos) terminar(e.motivo);
                    acordar_provisoria(false);
                    desfecho.enviar(nucleo::falha(r.erro()));
                    entregue = true;
                }
                break;
            }
            if (r->status == 100) {
                if (!trying) publicar(TipoEvento::trying);
                trying = true;
                continue;
            }
            if (!entregue && (r->status == 401 || r->status == 407) && tentativas < max_retentativas &&
                credenciais_ && !cancelar_pedido_ && autenticar(*credenciais_, *r, invite)) {
                // §22.2: mesmo Call-ID e tag do From, CSeq +1, branch novo, todas as credenciais.
                auto cs = cseq(invite);
                invite.definir("CSeq", std::to_string((cs.ok() ? cs->numero : 1) + 1) + " INVITE");
                repetir = true;
                break;
            }
            if (r->status >= 200 && !entregue) final_recebido_ = true;
            ao_receber(*r);
            // Uma final que não confirmou nem encerrou (um 2xx sem tag no To) não deixa o
            // diálogo na tabela à espera de nada.
            if (r->status >= 200 && !entregue && fase() != Fase::confirmed)
                terminar(std::to_string(r->status) + " sem diálogo");
            if (r->status >= 200 && !entregue) {
                desfecho.enviar(std::optional<Mensagem>(*r));
                entregue = true;
            }
        }
        if (!repetir) break;
    }
    if (!entregue) desfecho.enviar(std::optional<Mensagem>{});
}

asio::awaitable<void> DialogoCliente::executar_cancel(nucleo::EmissorUnico<Concluido> fim) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) {
        fim.enviar(Concluido{});
        co_return;
    }
    conferir_strand("camada: executar_cancel");
    if (fase() == Fase::confirmed) {
        // Já atendida: encerrar é BYE.
        co_await executar_bye(std::move(fim));
        co_return;
    }
    cancelar_pedido_ = true;
    if (final_recebido_ || fase() == Fase::terminated) {
        fim.enviar(Concluido{});
        co_return;
    }
    if (!convite_ || !convite_->teve_provisoria()) {
        // §9.1: sem resposta provisória, o CANCEL espera uma chegar.
        auto par = nucleo::canal_unico<bool>();
        esperando_provisoria_.push_back(std::move(par.first));
        auto houve = co_await par.second.receber();
        if (!houve || !*houve) {
            // Resposta final antes de provisória: nada a cancelar (um 2xx já recebeu BYE).
            fim.enviar(Concluido{});
            co_return;
        }
    }
    if (final_recebido_) {
        fim.enviar(Concluido{});
        co_return;
    }
    auto tx = camada->endpoint()->enviar(convite_->cancel());
    auto r = co_await tx->resposta_final();
    if (!r.ok()) {
        fim.enviar(nucleo::falha(r.erro()));
        co_return;
    }
    fim.enviar(Concluido{});
}

asio::awaitable<Concluido> DialogoCliente::cancelar() {
    auto camada = camada_.lock();
    if (!camada) co_return Concluido{};
    auto self = std::static_pointer_cast<DialogoCliente>(shared_from_this());
    auto trabalho = [self](nucleo::EmissorUnico<Concluido> e) { return self->executar_cancel(std::move(e)); };
    Concluido perdido = nucleo::falha(erro_dialogo("CANCEL interrompido"));
    co_return co_await na_pilha<Concluido>(camada->executor(), std::move(trabalho), std::move(perdido));
}

}  // namespace brivo::sip::dialogo
