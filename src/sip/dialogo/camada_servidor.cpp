// O INVITE do par (UAS): a tarefa fina em volta de ConviteServidor. As respostas do dono entram
// no strand, a máquina decide, e aqui se publicam os eventos, se repete o 2xx pela transação,
// se envia o BYE da falta de ACK e se arma o timer no prazo que ela der.
#include "sip/dialogo/camada_interno.hpp"

#include "diagnostico/log.hpp"

namespace brivo::sip::dialogo {

using namespace pilha;
using namespace interno;

namespace {

TipoEvento evento_da_fase(Fase f) {
    switch (f) {
        case Fase::calling: return TipoEvento::calling;
        case Fase::trying: return TipoEvento::trying;
        case Fase::early: return TipoEvento::early;
        case Fase::wait_ack: return TipoEvento::wait_ack;
        case Fase::confirmed: return TipoEvento::confirmed;
        case Fase::terminated: return TipoEvento::terminated;
    }
    return TipoEvento::terminated;
}

asio::awaitable<Concluido> falhar(ErroSip erro) { co_return nucleo::falha(std::move(erro)); }

}  // namespace

DialogoServidor::DialogoServidor(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos,
                                 std::optional<std::string> contato, std::shared_ptr<TransacaoServidor> invite,
                                 ConviteServidor maquina)
    : DialogoConvite(camada, std::move(eventos), std::nullopt, std::move(contato)),
      invite_(std::move(invite)),
      maquina_(std::move(maquina)),
      timer_(camada->executor()) {
    mudar_fase(Fase::trying);
}

void DialogoServidor::executar(ConviteServidor::Saida s) {
    for (auto& e : s.eventos) {
        if (e.fase == Fase::terminated) {
            terminar(std::move(e.motivo));
            continue;
        }
        mudar_fase(e.fase);
        publicar(evento_da_fase(e.fase));
        if (e.fase == Fase::confirmed) {
            auto lista = std::move(esperando_ack_);
            esperando_ack_.clear();
            for (auto& w : lista) w.enviar(true);
        }
    }
    if (s.repetir_2xx) invite_->repetir_resposta();
    if (s.bye) {
        LOG_WARN(alvo_log, "[sip] o ACK do 2xx não chegou; encerrando o diálogo com BYE");
        if (auto c = camada_.lock()) c->endpoint()->enviar(std::move(*s.bye));
    }
    if (s.prazo) armar(*s.prazo);
}

void DialogoServidor::armar(ConviteServidor::Instante prazo) {
    timer_.expires_at(prazo);
    std::weak_ptr<DialogoConvite> fraco = weak_from_this();
    // O timer só é mexido no strand: um disparo cancelado nunca chega aqui com sucesso.
    timer_.async_wait([fraco](std::error_code ec) {
        if (ec) return;
        auto d = std::static_pointer_cast<DialogoServidor>(fraco.lock());
        if (!d) return;
        d->conferir_strand("camada: prazo do 2xx");
        d->executar(d->maquina_.ao_expirar(std::chrono::steady_clock::now()));
    });
}

Concluido DialogoServidor::responder_invite(std::uint16_t status, std::vector<Cabecalho> extras, std::string corpo) {
    conferir_strand("camada: responder ao INVITE");
    if (!maquina_.pendente() || fase() == Fase::terminated)
        return nucleo::falha(erro_dialogo("o INVITE já teve resposta final", std::string(nome_fase(fase()))));
    auto r = invite_->montar_resposta(status);
    if (status > 100 && status < 300) {
        // §12.1.1: a resposta que cria o diálogo copia o Record-Route e leva o nosso Contact.
        if (status >= 200)
            for (auto rr : invite_->requisicao().valores("Record-Route")) r.adicionar("Record-Route", std::string(rr));
        if (contato_) r.adicionar("Contact", "<" + *contato_ + ">");
    }
    for (auto& c : extras) r.adicionar(std::move(c.nome), std::move(c.valor));
    r.corpo = std::move(corpo);
    // A fase muda antes de a resposta sair (no strand, o envio é imediato): quem vê a resposta
    // já vê a fase dela.
    executar(maquina_.ao_responder(status, std::chrono::steady_clock::now()));
    // O 2xx que abre o diálogo é repetido por aqui (a máquina dá os prazos), não pela pilha.
    if (status >= 200 && status < 300)
        invite_->responder_sem_repeticao(std::move(r));
    else
        invite_->responder(std::move(r));
    return Concluido{};
}

asio::awaitable<Concluido> DialogoServidor::responder_no_strand(std::uint16_t status, std::vector<Cabecalho> extras,
                                                                std::string corpo) {
    auto camada = camada_.lock();
    if (!camada) co_return nucleo::falha(erro_dialogo("camada encerrada"));
    auto self = std::static_pointer_cast<DialogoServidor>(shared_from_this());
    auto responder = [self, status, extras = std::move(extras), corpo = std::move(corpo)]() mutable {
        return self->responder_invite(status, std::move(extras), std::move(corpo));
    };
    co_return co_await no_strand(camada->executor(), std::move(responder));
}

asio::awaitable<Concluido> DialogoServidor::tocar() { return responder_no_strand(180, {}, {}); }

asio::awaitable<Concluido> DialogoServidor::aceitar(std::vector<Cabecalho> extras, std::string corpo) {
    return responder_no_strand(200, std::move(extras), std::move(corpo));
}

asio::awaitable<Concluido> DialogoServidor::rejeitar(std::uint16_t status) {
    if (status < 300) return falhar(erro_dialogo("status de recusa inválido", std::to_string(status)));
    return responder_no_strand(status, {}, {});
}

void DialogoServidor::receber_ack(const Mensagem& ack) {
    // O ACK do 2xx ao INVITE confirma o diálogo; com corpo, a base publica a resposta do par.
    executar(maquina_.ao_ack(ack));
    DialogoConvite::receber_ack(ack);
}

void DialogoServidor::ao_cancelado() { executar(maquina_.ao_cancelado()); }

void DialogoServidor::ao_terminar() {
    maquina_.encerrado();
    timer_.cancel();
    // Um BYE que esperava o ACK não tem mais o que encerrar.
    auto lista = std::move(esperando_ack_);
    esperando_ack_.clear();
    for (auto& w : lista) w.enviar(false);
}

}  // namespace brivo::sip::dialogo
