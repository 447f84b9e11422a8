// O que os diálogos cliente e servidor de um INVITE têm em comum: os pedidos nossos no diálogo
// (com o BYE), os pedidos do par que a camada roteia para cá e o ACK dos nossos 2xx.
#include "sip/dialogo/camada_interno.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/cseq.hpp"

namespace brivo::sip::dialogo {

using namespace pilha;
using namespace interno;

namespace interno {

bool autenticar(CredenciaisPorRealm& c, const Mensagem& r, Mensagem& req) {
    if (c.absorver(r) != DecisaoDesafio::repetir) return false;
    auto cabecalhos = c.autorizacoes(req.metodo, req.uri, req.corpo);
    if (!cabecalhos.ok()) return false;
    req.remover("Authorization");
    req.remover("Proxy-Authorization");
    for (auto& h : *cabecalhos) req.adicionar(h.nome, h.valor);
    return true;
}

void copiar_credenciais(const Mensagem& de, Mensagem& para) {
    for (auto nome : {"Authorization", "Proxy-Authorization"})
        for (auto v : de.valores(nome)) para.adicionar(nome, std::string(v));
}

std::string texto_motivo(const Mensagem& r) {
    return std::to_string(r.status) + " " + (r.razao.empty() ? std::string(frase_padrao(r.status)) : r.razao);
}

}  // namespace interno

namespace {

std::optional<TipoEvento> evento_do_metodo(std::string_view m) {
    if (m == "INVITE") return TipoEvento::updated;
    if (m == "PUBLISH") return TipoEvento::publish;
    if (m == "NOTIFY") return TipoEvento::notify;
    if (m == "REFER") return TipoEvento::refer;
    if (m == "MESSAGE") return TipoEvento::message;
    if (m == "INFO") return TipoEvento::info;
    if (m == "OPTIONS") return TipoEvento::options;
    return std::nullopt;
}

}  // namespace

DialogoConvite::DialogoConvite(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos,
                               std::optional<CredencialDigest> credencial, std::optional<std::string> contato)
    : camada_(camada), eventos_(std::move(eventos)), contato_(std::move(contato)) {
    if (credencial) credenciais_.emplace(std::move(*credencial));
}

std::optional<IdDialogo> DialogoConvite::id() const {
    auto v = id_visivel_.load(std::memory_order_acquire);
    if (!v) return std::nullopt;
    return *v;
}

void DialogoConvite::conferir_strand(const char* onde) const {
    if (auto c = camada_.lock()) c->conferir_strand(onde);
}

void DialogoConvite::publicar(TipoEvento t, std::string motivo, std::shared_ptr<TransacaoServidor> tx) {
    eventos_.enviar(EventoDialogo{t, std::move(tx), std::move(motivo)});
}

void DialogoConvite::terminar(std::string motivo, std::shared_ptr<TransacaoServidor> tx) {
    if (fase() == Fase::terminated) return;
    mudar_fase(Fase::terminated);
    LOG_DEBUG(alvo_log, "[sip] diálogo encerrado: {}", motivo);
    if (auto c = camada_.lock(); c && chave_) c->remover(*chave_, this);
    ao_terminar();
    publicar(TipoEvento::terminated, std::move(motivo), std::move(tx));
}

void DialogoConvite::rechavear(const IdDialogo& nova) {
    auto c = camada_.lock();
    if (!c) return;
    if (chave_) c->remover(*chave_, this);
    chave_ = nova;
    id_visivel_.store(std::make_shared<const IdDialogo>(nova), std::memory_order_release);
    c->inserir(nova, shared_from_this());
}

asio::awaitable<void> DialogoConvite::executar_pedido(Mensagem req,
                                                      nucleo::EmissorUnico<RespostaNoDialogo> desfecho) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) {
        desfecho.enviar(nucleo::falha(erro_dialogo("camada encerrada")));
        co_return;
    }
    conferir_strand("camada: executar_pedido");
    bool invite = req.metodo == "INVITE";
    std::optional<Mensagem> ack;
    if (credenciais_) credenciais_->nova_rodada();
    for (int tentativas = 0;; ++tentativas) {
        auto tx = camada->endpoint()->enviar(req);
        bool final_visto = false;
        bool repetir = false;
        for (;;) {
            auto r = co_await tx->proxima_resposta();
            if (!r.ok()) {
                if (!final_visto) {
                    // §12.2.1.2: um pedido no diálogo sem resposta alguma encerra o diálogo.
                    if (invite) reinvite_pendente_ = false;
                    terminar(r.erro().exibir());
                    desfecho.enviar(nucleo::falha(r.erro()));
                }
                break;
            }
            if (r->status < 200) continue;
            if (final_visto) {
                // 2xx repetido (o nosso ACK se perdeu): o mesmo ACK de novo.
                if (ack && r->status < 300) camada->endpoint()->enviar(*ack);
                continue;
            }
            final_visto = true;
            auto st = r->status;
            auto* d = dialogo();
            if ((st == 401 || st == 407) && tentativas < max_retentativas && credenciais_ && d &&
                autenticar(*credenciais_, *r, req)) {
                req.definir("CSeq", std::to_string(d->novo_cseq()) + " " + req.metodo);
                repetir = true;
                break;  // a transação desafiada termina sozinha (o ACK do 4xx é dela)
            }
            if (invite) reinvite_pendente_ = false;
            if (invite && st < 300 && d) {
                d->atualizar_alvo(*r);
                auto cs = cseq(req);
                ack = d->ack(cs.ok() ? cs->numero : d->cseq_local());
                copiar_credenciais(req, *ack);
                camada->endpoint()->enviar(*ack);
            }
            if (st == 481 || st == 408) terminar(texto_motivo(*r));
            desfecho.enviar(std::optional<Mensagem>(*r));
        }
        if (!repetir) break;
    }
}

std::optional<Mensagem> DialogoConvite::preparar(std::string metodo, std::vector<Cabecalho> extras,
                                                 std::string corpo) {
    auto* d = dialogo();
    if (!d || fase() != Fase::confirmed) return std::nullopt;
    auto req = d->requisicao(metodo);
    if (metodo == "INVITE") reinvite_pendente_ = true;
    if (contato_ && (metodo == "INVITE" || metodo == "REFER")) req.adicionar("Contact", "<" + *contato_ + ">");
    for (auto& c : extras) req.adicionar(std::move(c.nome), std::move(c.valor));
    req.corpo = std::move(corpo);
    return req;
}

asio::awaitable<RespostaNoDialogo> DialogoConvite::requisicao(std::string metodo, std::vector<Cabecalho> extras,
                                                              std::string corpo) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) co_return std::optional<Mensagem>{};
    // O pedido é montado já no strand: o CSeq e a marca do re-INVITE pendente são estado dele.
    auto trabalho = [self, metodo = std::move(metodo), extras = std::move(extras),
                     corpo = std::move(corpo)](nucleo::EmissorUnico<RespostaNoDialogo> e) mutable -> asio::awaitable<void> {
        auto req = self->preparar(std::move(metodo), std::move(extras), std::move(corpo));
        if (!req) {
            e.enviar(std::optional<Mensagem>{});
            co_return;
        }
        co_await self->executar_pedido(std::move(*req), std::move(e));
    };
    RespostaNoDialogo perdido = nucleo::falha(erro_dialogo("pedido interrompido"));
    co_return co_await na_pilha<RespostaNoDialogo>(camada->executor(), std::move(trabalho), std::move(perdido));
}

asio::awaitable<void> DialogoConvite::executar_bye(nucleo::EmissorUnico<Concluido> fim) {
    auto self = shared_from_this();
    conferir_strand("camada: executar_bye");
    if (bye_em_curso_) {
        // Um BYE já saiu (um 200 que cruzou o nosso CANCEL e quem desliga, por exemplo): não sai
        // outro com CSeq novo; este conclui com o desfecho daquele.
        bye_em_curso_->push_back(std::move(fim));
        co_return;
    }
    if (auto* s = dynamic_cast<DialogoServidor*>(this); s && fase() == Fase::wait_ack) {
        // O BYE espera o ACK do nosso 2xx (§15: não antes de o diálogo se confirmar).
        auto par = nucleo::canal_unico<bool>();
        s->esperando_ack_.push_back(std::move(par.first));
        co_await par.second.receber();
        if (bye_em_curso_) {
            bye_em_curso_->push_back(std::move(fim));
            co_return;
        }
    }
    auto* d = dialogo();
    auto camada = camada_.lock();
    if (fase() != Fase::confirmed || !d || !camada) {
        fim.enviar(Concluido{});
        co_return;
    }
    bye_em_curso_.emplace();
    auto bye = d->requisicao("BYE");
    // A transação do BYE segue sozinha depois da resposta final (Timer K); o fim é a resposta.
    auto par = nucleo::canal_unico<RespostaNoDialogo>();
    auto tarefa = [self, bye = std::move(bye), e = std::move(par.first)]() mutable -> asio::awaitable<void> {
        co_await self->executar_pedido(std::move(bye), std::move(e));
    };
    asio::co_spawn(camada->executor(), std::move(tarefa), asio::detached);
    auto r = co_await par.second.receber();
    terminar("BYE enviado");
    Concluido desfecho = Concluido{};
    if (r && !r->ok()) desfecho = nucleo::falha(r->erro());
    auto outros = std::move(*bye_em_curso_);
    bye_em_curso_.reset();
    for (auto& o : outros) o.enviar(desfecho);
    fim.enviar(std::move(desfecho));
}

asio::awaitable<Concluido> DialogoConvite::bye() {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) co_return Concluido{};
    auto trabalho = [self](nucleo::EmissorUnico<Concluido> e) { return self->executar_bye(std::move(e)); };
    Concluido perdido = nucleo::falha(erro_dialogo("BYE interrompido"));
    co_return co_await na_pilha<Concluido>(camada->executor(), std::move(trabalho), std::move(perdido));
}

void DialogoConvite::processar(std::shared_ptr<TransacaoServidor> tx) {
    conferir_strand("camada: processar");
    const auto& req = tx->requisicao();
    if (req.metodo == "ACK") return;  // ACK nunca é respondido
    auto decisao = decidir_pedido(dialogo(), fase(), reinvite_pendente_, req);
    if (decisao.encerra) {
        // Encerrado antes de a resposta sair: quem vê o 200 do BYE já vê o diálogo acabado.
        auto reason = req.valor("Reason");
        terminar(reason ? "BYE recebido (" + std::string(*reason) + ")" : "BYE recebido", tx);
    }
    if (decisao.status) {
        responder(tx, decisao.status);
        return;
    }
    if (auto tipo = evento_do_metodo(req.metodo)) publicar(*tipo, {}, std::move(tx));
}

void DialogoConvite::receber_ack(const Mensagem& ack) {
    // Com corpo, é a resposta do par à oferta que um 2xx nosso levou (re-INVITE dele sem SDP).
    auto* d = dialogo();
    if (!d || !d->ack_novo(ack)) return;
    if (!ack.corpo.empty() && fase() == Fase::confirmed) publicar(TipoEvento::ack, ack.corpo);
}

}  // namespace brivo::sip::dialogo
