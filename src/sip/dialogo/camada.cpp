#include "sip/dialogo/camada.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"
#include "sip/pilha/cseq.hpp"
#include "sip/pilha/cabecalhos.hpp"
#include "sip/pilha/endereco.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

namespace brivo::sip::dialogo {

using namespace pilha;

namespace {

constexpr std::string_view alvo_log = "pilha_sip";
/// Retentativas de um pedido desafiado: uma por desafio novo, e no máximo estas.
constexpr int max_retentativas = 3;

using Vazio = nucleo::Resultado<void, ErroSip>;

/// Roda `trabalho(emissor)` numa tarefa da pilha e espera o valor que ele entregar. Desistir da
/// espera não para a tarefa.
template <class T, class F>
asio::awaitable<T> na_pilha(const asio::any_io_executor& ex, F trabalho, T se_perdido) {
    auto par = nucleo::canal_unico<T>();
    auto tarefa = [t = std::move(trabalho), e = std::move(par.first)]() mutable -> asio::awaitable<void> {
        co_await t(std::move(e));
    };
    asio::co_spawn(ex, std::move(tarefa), asio::detached);
    auto v = co_await par.second.receber();
    if (!v) co_return se_perdido;
    co_return std::move(*v);
}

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

/// A identidade de diálogo de uma resposta que nós enviamos: a tag do To é a nossa.
std::optional<IdDialogo> id_de_resposta_enviada(const Mensagem& r) {
    auto id = id_de_resposta(r);
    if (!id || id->tag_remota.empty()) return std::nullopt;
    return IdDialogo{id->call_id, id->tag_remota, id->tag_local};
}

void responder(const std::shared_ptr<TransacaoServidor>& tx, std::uint16_t status) {
    tx->responder(tx->montar_resposta(status));
}

/// Responde ao desafio de `r` (401/407) pondo em `req` uma autorização por realm desafiado;
/// false quando não há o que repetir (senha recusada, desafio sem resposta possível).
bool autenticar(CredenciaisPorRealm& c, const Mensagem& r, Mensagem& req) {
    if (c.absorver(r) != DecisaoDesafio::repetir) return false;
    auto cabecalhos = c.autorizacoes(req.metodo, req.uri, req.corpo);
    if (!cabecalhos.ok()) return false;
    req.remover("Authorization");
    req.remover("Proxy-Authorization");
    for (auto& h : *cabecalhos) req.adicionar(h.nome, h.valor);
    return true;
}

/// §13.2.2.4: o ACK de um 2xx leva as mesmas credenciais do INVITE.
void copiar_credenciais(const Mensagem& de, Mensagem& para) {
    for (auto nome : {"Authorization", "Proxy-Authorization"})
        for (auto v : de.valores(nome)) para.adicionar(nome, std::string(v));
}

std::string texto_motivo(const Mensagem& r) {
    return std::to_string(r.status) + " " + (r.razao.empty() ? std::string(frase_padrao(r.status)) : r.razao);
}

}  // namespace

std::string_view nome_evento(TipoEvento t) {
    static constexpr std::string_view nomes[] = {"Calling", "Trying", "Early",   "WaitAck", "Confirmed",
                                                 "Updated", "Publish", "Notify", "Refer",   "Message",
                                                 "Info",    "Options", "Ack",     "Terminated"};
    return nomes[static_cast<int>(t)];
}

// ---- DialogoConvite ----

DialogoConvite::DialogoConvite(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos,
                               std::optional<CredencialDigest> credencial)
    : camada_(camada), eventos_(std::move(eventos)) {
    if (credencial) credenciais_.emplace(std::move(*credencial));
}

Fase DialogoConvite::fase() const {
    std::lock_guard t(m_);
    return fase_;
}

std::optional<IdDialogo> DialogoConvite::id() const {
    std::lock_guard t(m_);
    return chave_;
}

std::optional<std::string> DialogoConvite::contato() const {
    std::lock_guard t(m_);
    return contato_;
}

void DialogoConvite::publicar(TipoEvento t, std::string motivo, std::shared_ptr<TransacaoServidor> tx) {
    eventos_.enviar(EventoDialogo{t, std::move(tx), std::move(motivo)});
}

void DialogoConvite::entregar(std::vector<EventoDialogo> eventos) {
    for (auto& e : eventos) eventos_.enviar(std::move(e));
}

void DialogoConvite::terminar_sem_trava(std::string motivo, std::vector<EventoDialogo>& eventos) {
    if (fase_ == Fase::terminated) return;
    fase_ = Fase::terminated;
    LOG_DEBUG(alvo_log, "[sip] diálogo encerrado: {}", motivo);
    if (auto c = camada_.lock(); c && chave_) c->remover(*chave_, this);
    eventos.push_back({TipoEvento::terminated, {}, std::move(motivo)});
}

void DialogoConvite::rechavear_sem_trava(const IdDialogo& nova) {
    auto c = camada_.lock();
    if (!c) return;
    if (chave_) c->remover(*chave_, this);
    chave_ = nova;
    c->inserir(nova, shared_from_this());
}

asio::awaitable<void> DialogoConvite::executar_pedido(Mensagem req,
                                                      nucleo::EmissorUnico<RespostaNoDialogo> desfecho) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (camada) nucleo::conferir_strand(camada->executor(), "camada: executar_pedido");
    if (!camada) {
        desfecho.enviar(nucleo::falha(erro_dialogo("camada encerrada")));
        co_return;
    }
    bool invite = req.metodo == "INVITE";
    auto fim_reinvite = [&] {
        if (!invite) return;
        std::lock_guard t(m_);
        reinvite_pendente_ = false;
    };
    std::optional<Mensagem> ack;
    {
        std::lock_guard t(m_);
        if (credenciais_) credenciais_->nova_rodada();
    }
    for (int tentativas = 0;; ++tentativas) {
        auto tx = camada->endpoint()->enviar(req);
        bool final_visto = false;
        bool repetir = false;
        for (;;) {
            auto r = co_await tx->proxima_resposta();
            if (!r.ok()) {
                if (!final_visto) {
                    // §12.2.1.2: um pedido no diálogo sem resposta alguma encerra o diálogo.
                    fim_reinvite();
                    std::vector<EventoDialogo> ev;
                    {
                        std::lock_guard t(m_);
                        terminar_sem_trava(r.erro().exibir(), ev);
                    }
                    entregar(std::move(ev));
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
            if ((st == 401 || st == 407) && tentativas < max_retentativas) {
                std::lock_guard t(m_);
                if (credenciais_ && dialogo_ && autenticar(*credenciais_, *r, req)) {
                    req.definir("CSeq", std::to_string(dialogo_->novo_cseq()) + " " + req.metodo);
                    repetir = true;
                }
            }
            if (repetir) break;  // a transação desafiada termina sozinha (o ACK do 4xx é dela)
            std::vector<EventoDialogo> ev;
            {
                std::lock_guard t(m_);
                if (invite) reinvite_pendente_ = false;
                if (invite && st < 300 && dialogo_) {
                    dialogo_->atualizar_alvo(*r);
                    auto cs = cseq(req);
                    ack = dialogo_->ack(cs.ok() ? cs->numero : dialogo_->cseq_local());
                    copiar_credenciais(req, *ack);
                }
                if (st == 481 || st == 408) terminar_sem_trava(texto_motivo(*r), ev);
            }
            if (ack) camada->endpoint()->enviar(*ack);
            entregar(std::move(ev));
            desfecho.enviar(std::optional<Mensagem>(*r));
        }
        if (!repetir) break;
    }
}

std::optional<Mensagem> DialogoConvite::preparar(std::string metodo, std::vector<Cabecalho> extras,
                                                 std::string corpo) {
    std::lock_guard t(m_);
    if (!dialogo_ || fase_ != Fase::confirmed) return std::nullopt;
    auto req = dialogo_->requisicao(metodo);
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
    auto req = preparar(std::move(metodo), std::move(extras), std::move(corpo));
    RespostaNoDialogo r = std::optional<Mensagem>{};
    if (camada && req) {
        auto trabalho = [self, req = std::move(*req)](nucleo::EmissorUnico<RespostaNoDialogo> e) mutable {
            return self->executar_pedido(std::move(req), std::move(e));
        };
        RespostaNoDialogo perdido = nucleo::falha(erro_dialogo("pedido interrompido"));
        r = co_await na_pilha<RespostaNoDialogo>(camada->executor(), std::move(trabalho), std::move(perdido));
    }
    co_return r;
}

asio::awaitable<void> DialogoConvite::executar_bye(nucleo::EmissorUnico<Vazio> fim) {
    auto self = shared_from_this();
    if (auto camada = camada_.lock()) nucleo::conferir_strand(camada->executor(), "camada: executar_bye");
    std::optional<nucleo::ReceptorUnico<bool>> espera_ack;
    {
        std::lock_guard t(m_);
        if (auto* s = dynamic_cast<DialogoServidor*>(this); s && fase_ == Fase::wait_ack) {
            // O BYE espera o ACK do nosso 2xx (§15: não antes de o diálogo se confirmar).
            auto par = nucleo::canal_unico<bool>();
            s->esperando_ack_.push_back(std::move(par.first));
            espera_ack.emplace(std::move(par.second));
        }
    }
    if (espera_ack) co_await espera_ack->receber();
    Mensagem bye;
    {
        std::lock_guard t(m_);
        if (fase_ != Fase::confirmed || !dialogo_) {
            fim.enviar(Vazio{});
            co_return;
        }
        bye = dialogo_->requisicao("BYE");
    }
    auto camada = camada_.lock();
    if (!camada) {
        fim.enviar(Vazio{});
        co_return;
    }
    // A transação do BYE segue sozinha depois da resposta final (Timer K); o fim é a resposta.
    auto par = nucleo::canal_unico<RespostaNoDialogo>();
    auto tarefa = [self, bye = std::move(bye), e = std::move(par.first)]() mutable -> asio::awaitable<void> {
        co_await self->executar_pedido(std::move(bye), std::move(e));
    };
    asio::co_spawn(camada->executor(), std::move(tarefa), asio::detached);
    auto r = co_await par.second.receber();
    std::vector<EventoDialogo> ev;
    {
        std::lock_guard t(m_);
        terminar_sem_trava("BYE enviado", ev);
    }
    entregar(std::move(ev));
    if (r && !r->ok()) {
        fim.enviar(nucleo::falha(r->erro()));
        co_return;
    }
    fim.enviar(Vazio{});
}

asio::awaitable<Vazio> DialogoConvite::bye() {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) co_return Vazio{};
    auto trabalho = [self](nucleo::EmissorUnico<Vazio> e) { return self->executar_bye(std::move(e)); };
    Vazio perdido = nucleo::falha(erro_dialogo("BYE interrompido"));
    auto r = co_await na_pilha<Vazio>(camada->executor(), std::move(trabalho), std::move(perdido));
    co_return r;
}

void DialogoConvite::processar(std::shared_ptr<TransacaoServidor> tx) {
    const auto& req = tx->requisicao();
    if (req.metodo == "ACK") return;  // ACK nunca é respondido
    std::vector<EventoDialogo> ev;
    std::uint16_t status = 0;
    {
        std::lock_guard t(m_);
        if (fase_ == Fase::terminated || !dialogo_) {
            status = 481;
        } else if (auto s = dialogo_->receber(req)) {
            status = s;
        } else if (req.metodo == "INVITE") {
            if (reinvite_pendente_) {
                status = 491;  // §14.2: o nosso re-INVITE ainda não terminou
            } else {
                dialogo_->atualizar_alvo(req);
                ev.push_back({TipoEvento::updated, tx, {}});
            }
        } else if (req.metodo == "BYE") {
            status = 200;
            auto reason = req.valor("Reason");
            terminar_sem_trava(reason ? "BYE recebido (" + std::string(*reason) + ")" : "BYE recebido", ev);
        } else if (auto tipo = evento_do_metodo(req.metodo)) {
            if (*tipo == TipoEvento::refer) dialogo_->atualizar_alvo(req);
            ev.push_back({*tipo, tx, {}});
        } else {
            status = 501;
        }
    }
    if (status) responder(tx, status);
    entregar(std::move(ev));
}

void DialogoConvite::receber_ack(const Mensagem& ack) {
    // O ACK do 2xx ao INVITE que abriu um diálogo servidor o confirma.
    if (auto* s = dynamic_cast<DialogoServidor*>(this)) s->ao_ack();
    // Com corpo, é a resposta do par à oferta que um 2xx nosso levou (re-INVITE dele sem SDP).
    if (ack.corpo.empty()) return;
    std::vector<EventoDialogo> ev;
    {
        std::lock_guard t(m_);
        if (fase_ == Fase::confirmed) ev.push_back({TipoEvento::ack, {}, ack.corpo});
    }
    entregar(std::move(ev));
}

// ---- DialogoCliente ----

void DialogoCliente::acordar_provisoria(bool houve) {
    auto lista = std::move(esperando_provisoria_);
    esperando_provisoria_.clear();
    for (auto& e : lista) e.enviar(houve);
}

void DialogoCliente::ao_receber(const Mensagem& resposta, std::vector<EventoDialogo>& eventos) {
    if (!convite_) return;
    auto s = convite_->ao_receber(resposta);
    bool confirmou = false;
    for (auto& e : s.eventos) {
        if (e.fase == Fase::early && fase_ != Fase::early && fase_ != Fase::terminated) {
            fase_ = Fase::early;
            eventos.push_back({TipoEvento::early, {}, {}});
        } else if (e.fase == Fase::confirmed && fase_ != Fase::terminated) {
            // Encerrado, um 2xx tardio de outro ramo só recebe o ACK (abaixo): não volta à tabela.
            fase_ = Fase::confirmed;
            dialogo_ = *convite_->dialogo();
            rechavear_sem_trava(dialogo_->id());
            eventos.push_back({TipoEvento::confirmed, {}, {}});
            confirmou = true;
        } else if (e.fase == Fase::terminated) {
            terminar_sem_trava(e.motivo, eventos);
        }
    }
    if (resposta.status > 100) acordar_provisoria(resposta.status < 200);
    auto camada = camada_.lock();
    if (!camada) return;
    for (auto& env : s.envios) {
        if (env.mensagem.metodo == "BYE") {
            // O BYE de um ramo recusado pode ser desafiado: segue numa tarefa (a trava está tomada).
            auto self = std::static_pointer_cast<DialogoCliente>(shared_from_this());
            auto tarefa = [self, bye = std::move(env.mensagem)]() mutable -> asio::awaitable<void> {
                co_await self->encerrar_ramo(std::move(bye));
            };
            asio::post(camada->executor(), [ex = camada->executor(), t = std::move(tarefa)]() mutable {
                asio::co_spawn(ex, std::move(t), asio::detached);
            });
            continue;
        }
        if (env.mensagem.metodo == "ACK") copiar_credenciais(convite_->invite(), env.mensagem);
        camada->endpoint()->enviar(std::move(env.mensagem));
    }
    if (confirmou && cancelar_pedido_) {
        // Um 200 cruzou o CANCEL: o diálogo recebeu ACK acima e termina com BYE.
        LOG_INFO(alvo_log, "[sip] 200 cruzou o CANCEL; enviando BYE");
        auto self = std::static_pointer_cast<DialogoCliente>(shared_from_this());
        auto tarefa = [self]() -> asio::awaitable<void> {
            auto par = nucleo::canal_unico<Vazio>();
            co_await self->executar_bye(std::move(par.first));
        };
        // Aqui a trava do diálogo está tomada e o co_spawn pode começar a tarefa na hora: post.
        asio::post(camada->executor(), [ex = camada->executor(), t = std::move(tarefa)]() mutable {
            asio::co_spawn(ex, std::move(t), asio::detached);
        });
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
        std::lock_guard t(m_);
        auto cs = cseq(bye);
        if (!credenciais_ || !cs.ok() || !autenticar(*credenciais_, *r, bye)) co_return;
        bye.definir("CSeq", std::to_string(cs->numero + 1) + " BYE");
    }
}

asio::awaitable<void> DialogoCliente::conduzir(Mensagem invite, nucleo::EmissorUnico<RespostaNoDialogo> desfecho) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) co_return;
    publicar(TipoEvento::calling);
    bool entregue = false;
    for (int tentativas = 0;; ++tentativas) {
        auto tx = camada->endpoint()->enviar(invite);
        {
            std::lock_guard t(m_);
            if (!convite_)
                convite_.emplace(tx->requisicao());
            else
                convite_->reenviado(tx->requisicao());
        }
        bool repetir = false;
        bool trying = false;
        for (;;) {
            auto r = co_await tx->proxima_resposta();
            std::vector<EventoDialogo> ev;
            if (!r.ok()) {
                if (!entregue) {
                    {
                        std::lock_guard t(m_);
                        final_recebido_ = true;
                        auto s = convite_->ao_terminar(r.erro().exibir());
                        for (auto& e : s.eventos) terminar_sem_trava(e.motivo, ev);
                        acordar_provisoria(false);
                    }
                    entregar(std::move(ev));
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
            if (!entregue && (r->status == 401 || r->status == 407) && tentativas < max_retentativas) {
                std::lock_guard t(m_);
                if (credenciais_ && !cancelar_pedido_ && autenticar(*credenciais_, *r, invite)) {
                    // §22.2: mesmo Call-ID e tag do From, CSeq +1, branch novo, todas as credenciais.
                    auto cs = cseq(invite);
                    invite.definir("CSeq", std::to_string((cs.ok() ? cs->numero : 1) + 1) + " INVITE");
                    repetir = true;
                }
            }
            if (repetir) break;
            {
                std::lock_guard t(m_);
                if (r->status >= 200 && !entregue) final_recebido_ = true;
                ao_receber(*r, ev);
                // Uma final que não confirmou nem encerrou (um 2xx sem tag no To) não deixa o
                // diálogo na tabela à espera de nada.
                if (r->status >= 200 && !entregue && fase_ != Fase::confirmed)
                    terminar_sem_trava(std::to_string(r->status) + " sem diálogo", ev);
            }
            entregar(std::move(ev));
            if (r->status >= 200 && !entregue) {
                desfecho.enviar(std::optional<Mensagem>(*r));
                entregue = true;
            }
        }
        if (!repetir) break;
    }
    if (!entregue) desfecho.enviar(std::optional<Mensagem>{});
}

asio::awaitable<void> DialogoCliente::executar_cancel(nucleo::EmissorUnico<Vazio> fim) {
    auto self = shared_from_this();
    auto camada = camada_.lock();
    if (!camada) {
        fim.enviar(Vazio{});
        co_return;
    }
    std::optional<nucleo::ReceptorUnico<bool>> espera;
    bool atendida = false;
    {
        std::lock_guard t(m_);
        atendida = fase_ == Fase::confirmed;
    }
    if (atendida) {
        // Já atendida: encerrar é BYE.
        co_await executar_bye(std::move(fim));
        co_return;
    }
    {
        std::lock_guard t(m_);
        cancelar_pedido_ = true;
        if (final_recebido_ || fase_ == Fase::terminated) {
            fim.enviar(Vazio{});
            co_return;
        }
        if (!convite_ || !convite_->teve_provisoria()) {
            // §9.1: sem resposta provisória, o CANCEL espera uma chegar.
            auto par = nucleo::canal_unico<bool>();
            esperando_provisoria_.push_back(std::move(par.first));
            espera.emplace(std::move(par.second));
        }
    }
    if (espera) {
        auto houve = co_await espera->receber();
        if (!houve || !*houve) {
            // Resposta final antes de provisória: nada a cancelar (um 2xx já recebeu BYE).
            fim.enviar(Vazio{});
            co_return;
        }
    }
    Mensagem cancel;
    {
        std::lock_guard t(m_);
        if (final_recebido_) {
            fim.enviar(Vazio{});
            co_return;
        }
        cancel = convite_->cancel();
    }
    auto tx = camada->endpoint()->enviar(std::move(cancel));
    auto r = co_await tx->resposta_final();
    if (!r.ok()) {
        fim.enviar(nucleo::falha(r.erro()));
        co_return;
    }
    fim.enviar(Vazio{});
}

asio::awaitable<Vazio> DialogoCliente::cancelar() {
    auto camada = camada_.lock();
    if (!camada) co_return Vazio{};
    auto self = std::static_pointer_cast<DialogoCliente>(shared_from_this());
    auto trabalho = [self](nucleo::EmissorUnico<Vazio> e) { return self->executar_cancel(std::move(e)); };
    Vazio perdido = nucleo::falha(erro_dialogo("CANCEL interrompido"));
    auto r = co_await na_pilha<Vazio>(camada->executor(), std::move(trabalho), std::move(perdido));
    co_return r;
}

// ---- DialogoServidor ----

nucleo::Resultado<void, ErroSip> DialogoServidor::responder_invite(std::uint16_t status,
                                                                   std::vector<Cabecalho> extras,
                                                                   std::string corpo) {
    std::vector<EventoDialogo> ev;
    {
        std::lock_guard t(m_);
        bool pendente = fase_ == Fase::calling || fase_ == Fase::trying || fase_ == Fase::early;
        if (!pendente) {
            return nucleo::falha(erro_dialogo("o INVITE já teve resposta final", std::string(nome_fase(fase_))));
        }
        auto r = invite_->montar_resposta(status);
        if (status > 100 && status < 300) {
            // §12.1.1: a resposta que cria o diálogo copia o Record-Route e leva o nosso Contact.
            if (status >= 200)
                for (auto rr : invite_->requisicao().valores("Record-Route"))
                    r.adicionar("Record-Route", std::string(rr));
            if (contato_) r.adicionar("Contact", "<" + *contato_ + ">");
        }
        for (auto& c : extras) r.adicionar(std::move(c.nome), std::move(c.valor));
        r.corpo = std::move(corpo);
        invite_->responder(std::move(r));
        if (status < 200) {
            if (fase_ != Fase::early) ev.push_back({TipoEvento::early, {}, {}});
            fase_ = Fase::early;
        } else if (status < 300) {
            fase_ = Fase::wait_ack;
            ev.push_back({TipoEvento::wait_ack, {}, {}});
        } else {
            terminar_sem_trava("recusada com " + std::to_string(status), ev);
        }
    }
    entregar(std::move(ev));
    return Vazio{};
}

nucleo::Resultado<void, ErroSip> DialogoServidor::tocar() { return responder_invite(180, {}, {}); }

nucleo::Resultado<void, ErroSip> DialogoServidor::aceitar(std::vector<Cabecalho> extras, std::string corpo) {
    return responder_invite(200, std::move(extras), std::move(corpo));
}

nucleo::Resultado<void, ErroSip> DialogoServidor::rejeitar(std::uint16_t status) {
    if (status < 300) return nucleo::falha(erro_dialogo("status de recusa inválido", std::to_string(status)));
    return responder_invite(status, {}, {});
}

void DialogoServidor::ao_ack() {
    std::vector<EventoDialogo> ev;
    {
        std::lock_guard t(m_);
        if (fase_ != Fase::wait_ack) return;
        fase_ = Fase::confirmed;
        ev.push_back({TipoEvento::confirmed, {}, {}});
        auto lista = std::move(esperando_ack_);
        esperando_ack_.clear();
        for (auto& e : lista) e.enviar(true);
    }
    entregar(std::move(ev));
}

void DialogoServidor::ao_cancelado() {
    std::vector<EventoDialogo> ev;
    {
        std::lock_guard t(m_);
        if (fase_ == Fase::confirmed || fase_ == Fase::wait_ack) return;
        terminar_sem_trava("cancelada pelo chamador", ev);
    }
    entregar(std::move(ev));
}

void DialogoServidor::ao_sem_ack() {
    std::vector<EventoDialogo> ev;
    std::optional<Mensagem> bye;
    {
        std::lock_guard t(m_);
        if (fase_ != Fase::wait_ack || !dialogo_) return;
        // §13.3.1.4: sem ACK em 64·T1, o diálogo é confirmado e encerrado com BYE.
        bye = dialogo_->requisicao("BYE");
        terminar_sem_trava("ACK não recebido", ev);
        auto lista = std::move(esperando_ack_);
        esperando_ack_.clear();
        for (auto& e : lista) e.enviar(false);
    }
    entregar(std::move(ev));
    if (auto c = camada_.lock()) c->endpoint()->enviar(std::move(*bye));
}

// ---- CamadaDialogos ----

std::shared_ptr<CamadaDialogos> CamadaDialogos::criar(asio::any_io_executor ex, std::shared_ptr<Endpoint> endpoint) {
    std::shared_ptr<CamadaDialogos> c(new CamadaDialogos(std::move(ex), std::move(endpoint)));
    std::weak_ptr<CamadaDialogos> fraca = c;
    auto servidor_de = [fraca](const std::optional<IdDialogo>& id) -> std::shared_ptr<DialogoServidor> {
        auto c = fraca.lock();
        if (!c || !id) return nullptr;
        return std::dynamic_pointer_cast<DialogoServidor>(c->buscar_id(*id));
    };
    // Os ganchos rodam no strand do endpoint, que é quem os chama (e vive enquanto chama).
    const Endpoint* ep = c->endpoint_.get();
    Endpoint::GanchosDialogo g;
    g.ack = [fraca, ep](const Mensagem& ack) {
        ep->conferir_strand("camada: ACK");
        auto c = fraca.lock();
        auto id = id_de_requisicao_recebida(ack);
        if (!c || !id) return;
        if (auto d = c->buscar_id(*id)) d->receber_ack(ack);
    };
    g.cancelado = [servidor_de, ep](const Mensagem& r) {
        ep->conferir_strand("camada: cancelado");
        if (auto d = servidor_de(id_de_resposta_enviada(r))) d->ao_cancelado();
    };
    g.sem_ack = [servidor_de, ep](const Mensagem& r) {
        ep->conferir_strand("camada: sem ACK");
        if (auto d = servidor_de(id_de_resposta_enviada(r))) d->ao_sem_ack();
    };
    c->endpoint_->definir_ganchos_dialogo(std::move(g));
    // Um 2xx de INVITE que chega depois da transação (repetição tardia, ou de outro ramo): o
    // diálogo do nosso INVITE manda o ACK (e o BYE, num ramo que não é o dele). Sem diálogo
    // nosso, o 2xx é descartado (RFC 6026 §8.9).
    c->endpoint_->definir_receptor_2xx([fraca, ep](Mensagem m) {
        ep->conferir_strand("camada: 2xx sem transação");
        auto c = fraca.lock();
        auto id = id_de_resposta(m);
        if (!c || !id) return;
        auto d = c->cliente_de(*id);
        if (!d) return;
        std::vector<EventoDialogo> ev;
        {
            std::lock_guard t(d->m_);
            d->ao_receber(m, ev);
        }
        d->entregar(std::move(ev));
    });
    return c;
}

nucleo::Resultado<ConviteIniciado, ErroSip> CamadaDialogos::convidar(OpcoesConvite o, EmissorEventos eventos) {
    auto sorteio_tag = endpoint_->nova_tag();
    auto sorteio_cid = endpoint_->novo_call_id();
    if (!sorteio_tag || !sorteio_cid)
        return nucleo::falha(erro_dialogo(sorteio_tag ? sorteio_cid.erro() : sorteio_tag.erro(), "INVITE"));
    auto tag = std::move(*sorteio_tag);
    auto cid = std::move(*sorteio_cid);
    auto inv = Mensagem::nova_requisicao("INVITE", escrever(o.destino));
    inv.adicionar("Max-Forwards", "70");
    inv.adicionar("From", "<" + escrever(o.origem) + ">;tag=" + tag);
    inv.adicionar("To", "<" + escrever(o.destino) + ">");
    inv.adicionar("Call-ID", cid);
    inv.adicionar("CSeq", "1 INVITE");
    inv.adicionar("Contact", "<" + escrever(o.contato) + ">");
    if (!endpoint_->opcoes().allow.empty()) {
        std::string allow;
        for (auto& a : endpoint_->opcoes().allow) allow += (allow.empty() ? "" : ", ") + a;
        inv.adicionar("Allow", allow);
    }
    if (!o.corpo.empty()) inv.adicionar("Content-Type", o.tipo_conteudo);
    inv.corpo = std::move(o.corpo);
    std::shared_ptr<DialogoCliente> d(new DialogoCliente(shared_from_this(), std::move(eventos),
                                                         std::move(o.credencial)));
    d->contato_ = escrever(o.contato);
    {
        std::lock_guard t(d->m_);
        d->rechavear_sem_trava(IdDialogo{cid, tag, {}});
    }
    auto par = nucleo::canal_unico<RespostaNoDialogo>();
    auto tarefa = [d, inv = std::move(inv), e = std::move(par.first)]() mutable -> asio::awaitable<void> {
        co_await d->conduzir(std::move(inv), std::move(e));
    };
    asio::co_spawn(ex_, std::move(tarefa), asio::detached);
    return ConviteIniciado{std::move(d), std::move(par.second)};
}

nucleo::Resultado<std::shared_ptr<DialogoServidor>, ErroSip> CamadaDialogos::servidor(
    std::shared_ptr<TransacaoServidor> invite, EmissorEventos eventos, std::optional<UriSip> contato) {
    const auto& req = invite->requisicao();
    if (req.metodo != "INVITE") return nucleo::falha(erro_dialogo("não é INVITE", req.metodo));
    auto id = id_de_requisicao_recebida(req);
    if (!id) return nucleo::falha(erro_dialogo("INVITE sem tag no From"));
    if (!id->tag_local.empty()) return nucleo::falha(erro_dialogo("diálogo inexistente", id->tag_local));
    auto d = Dialogo::como_uas(req, invite->tag());
    if (!d.ok()) return nucleo::falha(d.erro());
    std::shared_ptr<DialogoServidor> s(new DialogoServidor(shared_from_this(), std::move(eventos), std::nullopt));
    s->invite_ = std::move(invite);
    s->contato_ = contato ? escrever(*contato) : escrever(endpoint_->contato(""));
    {
        std::lock_guard t(s->m_);
        s->fase_ = Fase::trying;
        s->dialogo_ = std::move(*d);
        s->rechavear_sem_trava(s->dialogo_->id());
    }
    return s;
}

std::shared_ptr<DialogoConvite> CamadaDialogos::buscar(const Mensagem& req) const {
    auto id = id_de_requisicao_recebida(req);
    if (!id || id->tag_local.empty()) return nullptr;
    return buscar_id(*id);
}

std::shared_ptr<DialogoConvite> CamadaDialogos::buscar_id(const IdDialogo& id) const {
    std::lock_guard t(m_);
    auto it = tabela_.find(id);
    return it == tabela_.end() ? nullptr : it->second;
}

std::shared_ptr<DialogoCliente> CamadaDialogos::cliente_de(const IdDialogo& id) const {
    // O 2xx de outro ramo tem outra tag do par: vale o nosso INVITE (Call-ID e a nossa tag).
    std::lock_guard t(m_);
    auto it = tabela_.find(id);
    if (it == tabela_.end()) it = tabela_.lower_bound(IdDialogo{id.call_id, id.tag_local, {}});
    for (; it != tabela_.end() && it->first.call_id == id.call_id && it->first.tag_local == id.tag_local; ++it)
        if (auto d = std::dynamic_pointer_cast<DialogoCliente>(it->second)) return d;
    return nullptr;
}

std::size_t CamadaDialogos::quantos() const {
    std::lock_guard t(m_);
    return tabela_.size();
}

void CamadaDialogos::inserir(const IdDialogo& id, std::shared_ptr<DialogoConvite> d) {
    std::lock_guard t(m_);
    tabela_[id] = std::move(d);
}

void CamadaDialogos::remover(const IdDialogo& id, const DialogoConvite* d) {
    std::lock_guard t(m_);
    auto it = tabela_.find(id);
    if (it != tabela_.end() && it->second.get() == d) tabela_.erase(it);
}

}  // namespace brivo::sip::dialogo
