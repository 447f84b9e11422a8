#include "api/cliente_http.hpp"

#include "api/raizes_certificados.hpp"
#include "nucleo/texto.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace brivo::api {
namespace {

// Uma resposta do painel é um registro JSON pequeno; algo muito maior é defeito ou ataque.
constexpr std::size_t limite_corpo = 16 * 1024 * 1024;
constexpr long max_redirecionamentos = 10;
constexpr long idade_maxima_conexao_seg = 90;
constexpr long keep_alive_seg = 15;

struct InicioCurl {
    InicioCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void iniciar_curl_uma_vez() { static InicioCurl inicio; }

struct Transferencia {
    // Primeiro membro: é o último a sair, depois do easy (que usa as conexões e as raízes dele).
    std::shared_ptr<ClienteHttp::Estado> cliente;
    std::uint64_t numero = 0;
    CURL* easy = nullptr;
    // O prazo total; com a velocidade mínima ligada, um CURLE_OPERATION_TIMEDOUT antes dele é a
    // transferência parada, e não o prazo.
    std::chrono::steady_clock::time_point prazo;
    bool velocidade_minima = false;
    curl_slist* cabecalhos = nullptr;
    std::string corpo_envio;
    std::string corpo;
    char erro[CURL_ERROR_SIZE] = {};
    long status_corrente = 0;
    bool tem_location = false;
    bool cabecalhos_finais = false;
    long status_final = 0;
    bool corpo_grande_demais = false;
    bool corpo_so_em_2xx = false;
    std::size_t limite = limite_corpo;
    std::size_t recebidos = 0;
    // O Content-Length da resposta corrente (cada "HTTP/" recomeça), para ao_iniciar_corpo.
    std::optional<std::uint64_t> tamanho_anunciado;
    std::function<void(std::optional<std::uint64_t>)> ao_iniciar_corpo;
    std::function<bool(std::string_view)> ao_receber_pedaco;
    bool receptor_interrompeu = false;
    bool corpo_dispensado = false;  // fora de 2xx, interrompida depois dos cabeçalhos
    // O corpo ainda vai junto se a libcurl seguir um redirecionamento (307 e 308 o repetem;
    // 301, 302 e 303 viram GET sem corpo).
    bool corpo_em_jogo = false;
    std::string origem_original;
    std::string location;
    bool recusou_outra_origem = false;
    std::function<void(ResultadoHttp)> concluir;

    ~Transferencia() {
        if (easy) curl_easy_cleanup(easy);
        if (cabecalhos) curl_slist_free_all(cabecalhos);
    }
};

// A origem de `url` (esquema, host e porta, com a porta padrão do esquema), resolvida contra
// `base` quando relativa; vazia se não der para saber.
std::string origem_da_url(const char* base, std::string_view url) {
    std::string origem;
    CURLU* u = curl_url();
    if (!u) return origem;
    const std::string alvo(url);
    if ((!base || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
        curl_url_set(u, CURLUPART_URL, alvo.c_str(), 0) == CURLUE_OK) {
        char* esquema = nullptr;
        char* host = nullptr;
        char* porta = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &porta, CURLU_DEFAULT_PORT) == CURLUE_OK)
            origem = nucleo::minusculas_ascii(std::string(esquema) + "://" + host + ":" + porta);
        curl_free(esquema);
        curl_free(host);
        curl_free(porta);
    }
    curl_url_cleanup(u);
    return origem;
}

std::string_view aparar_cabecalho(std::string_view v) {
    return nucleo::aparar_se(v, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

size_t ao_receber_corpo(char* dados, size_t tamanho, size_t n, void* ctx) {
    auto* t = static_cast<Transferencia*>(ctx);
    const size_t total = tamanho * n;
    if (total > t->limite - t->recebidos) {
        t->corpo_grande_demais = true;
        return 0;
    }
    t->recebidos += total;
    if (t->ao_receber_pedaco) {
        if (!t->ao_receber_pedaco(std::string_view(dados, total))) {
            t->receptor_interrompeu = true;
            return 0;
        }
        return total;
    }
    t->corpo.append(dados, total);
    return total;
}

// Acompanha as linhas de cabeçalho para saber se o status que chegou é o da resposta final:
// um 1xx é provisório e um redirecionamento com Location será seguido pela libcurl.
size_t ao_receber_cabecalho(char* dados, size_t tamanho, size_t n, void* ctx) {
    auto* t = static_cast<Transferencia*>(ctx);
    const size_t total = tamanho * n;
    std::string_view linha(dados, total);
    if (linha.starts_with("HTTP/")) {
        t->tem_location = false;
        t->status_corrente = 0;
        t->tamanho_anunciado.reset();
        auto espaco = linha.find(' ');
        if (espaco != std::string_view::npos && linha.size() >= espaco + 4) {
            long status = 0;
            auto [p, ec] = std::from_chars(linha.data() + espaco + 1, linha.data() + espaco + 4, status);
            if (ec == std::errc{}) t->status_corrente = status;
        }
    } else if (nucleo::comeca_sem_caixa(linha, "content-length:")) {
        std::string_view valor = aparar_cabecalho(linha.substr(15));
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
        if (ec == std::errc{} && p == valor.data() + valor.size()) t->tamanho_anunciado = n;
    } else if (nucleo::comeca_sem_caixa(linha, "location:")) {
        t->tem_location = true;
        t->location = std::string(aparar_cabecalho(linha.substr(9)));
    } else if (linha == "\r\n" || linha == "\n") {
        const long s = t->status_corrente;
        const bool provisoria = s >= 100 && s < 200;
        const bool redireciona = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && t->tem_location;
        if (!provisoria && !redireciona) {
            t->cabecalhos_finais = true;
            t->status_final = s;
            if (t->corpo_so_em_2xx && (s < 200 || s > 299)) {
                // Interromper aqui conclui já: um corpo lento não atrasa a frase do status.
                t->corpo_dispensado = true;
                return 0;
            }
            if (t->ao_iniciar_corpo) t->ao_iniciar_corpo(t->tamanho_anunciado);
        } else if (redireciona && t->corpo_em_jogo) {
            if (s == 307 || s == 308) {
                // A libcurl só tira o Authorization; o corpo (senha, código, token de renovação)
                // seria repetido a outra origem (outro host, ou outra porta ou esquema do mesmo
                // host, que pode ser outro serviço). Interromper aqui vira falha de transporte.
                char* atual = nullptr;
                curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &atual);
                if (origem_da_url(atual, t->location) != t->origem_original) {
                    t->recusou_outra_origem = true;
                    return 0;
                }
            } else {
                t->corpo_em_jogo = false;
            }
        }
    }
    return total;
}

bool erro_de_conexao(CURLcode c) {
    switch (c) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:  // aperto de mão SOCKS recusado ou interrompido
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// A causa pelo código da libcurl; o texto dela (em inglês, e que muda entre versões) não entra.
CausaErroHttp causa_do_codigo(CURLcode codigo) {
    switch (codigo) {
        case CURLE_COULDNT_RESOLVE_HOST: return CausaErroHttp::nome;
        case CURLE_COULDNT_RESOLVE_PROXY: return CausaErroHttp::nome_proxy;
        case CURLE_COULDNT_CONNECT: return CausaErroHttp::recusada;
        case CURLE_PROXY: return CausaErroHttp::proxy;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ISSUER_ERROR:
            return CausaErroHttp::certificado;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return CausaErroHttp::tls;
        case CURLE_OPERATION_TIMEDOUT: return CausaErroHttp::prazo;
        case CURLE_FILESIZE_EXCEEDED: return CausaErroHttp::grande_demais;
        case CURLE_UNSUPPORTED_PROTOCOL: return CausaErroHttp::protocolo;
        case CURLE_GOT_NOTHING: return CausaErroHttp::sem_resposta;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return CausaErroHttp::interrompida;
        case CURLE_TOO_MANY_REDIRECTS: return CausaErroHttp::redirecionamentos;
        case CURLE_URL_MALFORMAT: return CausaErroHttp::url_invalida;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return CausaErroHttp::interna;
        default: return CausaErroHttp::outra;
    }
}

ErroHttp classificar(CURLcode codigo, Transferencia& t) {
    ErroHttp erro;
    erro.codigo_curl = static_cast<int>(codigo);
    erro.causa = causa_do_codigo(codigo);
    erro.descricao = t.erro[0] ? std::string(t.erro) : std::string(curl_easy_strerror(codigo));
    if (t.corpo_grande_demais) {
        erro.descricao = "response body too large";
        erro.causa = CausaErroHttp::grande_demais;
    }
    if (t.recusou_outra_origem) {
        erro.descricao = "refused to resend the request body to another origin";
        erro.causa = CausaErroHttp::outra_origem;
    }
    if (t.receptor_interrompeu) {
        erro.descricao = "the body receiver stopped the transfer";
        erro.causa = CausaErroHttp::receptor;
    }
    long errno_so = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &errno_so);
    long codigo_tunel = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &codigo_tunel);
    if (codigo == CURLE_OPERATION_TIMEDOUT || errno_so == ETIMEDOUT) {
        erro.tipo = TipoErroHttp::tempo_esgotado;
        erro.causa = CausaErroHttp::prazo;
        // A libcurl dá o mesmo código ao prazo total e à velocidade mínima; antes do prazo
        // (com folga para o relógio da libcurl), é a velocidade.
        if (codigo == CURLE_OPERATION_TIMEDOUT && t.velocidade_minima &&
            std::chrono::steady_clock::now() + std::chrono::seconds(1) < t.prazo)
            erro.causa = CausaErroHttp::parada;
    } else if (erro_de_conexao(codigo) || (codigo_tunel != 0 && codigo_tunel / 100 != 2)) {
        erro.tipo = TipoErroHttp::conexao;
        if (codigo_tunel != 0 && codigo_tunel / 100 != 2 && !erro_de_conexao(codigo)) erro.causa = CausaErroHttp::proxy;
    } else {
        erro.tipo = TipoErroHttp::outro;
    }
    return erro;
}

}  // namespace

// O que um cliente tem de seu no motor: as raízes aceitas e o seu conjunto de conexões
// ociosas (um CURLSH com o cache de conexões), criado na primeira transferência e liberado
// pela thread do motor quando o cliente e a sua última transferência se vão.
struct ClienteHttp::Estado {
    OpcoesClienteHttp opcoes;
    std::string raizes_extras;  // vazio: só as embutidas, sem cópia
    CURLSH* conexoes = nullptr;  // só a thread do motor toca
    ~Estado();
};

namespace {

// Uma requisição na fila ou em curso. O handle easy só nasce quando ela ganha a vez: a fila
// guarda pouco mais que a requisição.
struct Pedido {
    std::uint64_t numero = 0;
    RequisicaoHttp requisicao;
    std::shared_ptr<ClienteHttp::Estado> cliente;
    std::function<void(ResultadoHttp)> concluir;
    std::chrono::steady_clock::time_point prazo;
};

// O motor HTTP do processo: uma thread sobre um CURLM. Todos os clientes entregam aqui as
// suas requisições; no máximo max_simultaneas correm ao mesmo tempo e as outras esperam a vez
// em ordem de chegada, dentro do mesmo prazo total.
class MotorHttp {
public:
    static MotorHttp& do_processo() {
        iniciar_curl_uma_vez();
        // Construído depois do curl_global_init: destruído antes da limpeza do OpenSSL, então
        // nenhuma conexão TLS fecha com a biblioteca já desmontada.
        static MotorHttp motor;
        return motor;
    }

    bool pronto() const { return multi_ != nullptr && fio_.joinable(); }

    void entregar(Pedido pedido) {
        {
            std::lock_guard g(trava_);
            novos_.push_back(std::move(pedido));
        }
        curl_multi_wakeup(multi_);
    }

    std::uint64_t novo_numero() { return proximo_numero_.fetch_add(1, std::memory_order_relaxed); }

    void cancelar(std::uint64_t numero) {
        {
            std::lock_guard g(trava_);
            a_cancelar_.push_back(numero);
        }
        curl_multi_wakeup(multi_);
    }

    void liberar_conexoes(CURLSH* conexoes) {
        {
            std::lock_guard g(trava_);
            a_liberar_.push_back(conexoes);
        }
        curl_multi_wakeup(multi_);
    }

    ~MotorHttp() {
        if (!multi_) return;
        {
            std::lock_guard g(trava_);
            parar_ = true;
        }
        curl_multi_wakeup(multi_);
        if (fio_.joinable()) fio_.join();
        curl_multi_cleanup(multi_);
    }

private:
    static constexpr std::size_t max_simultaneas = 64;
    static constexpr const char* texto_venceu_na_fila = "Operation timed out while waiting for a free connection";

    MotorHttp() {
        multi_ = curl_multi_init();
        if (!multi_) return;
        // Sem limite por host; as ociosas ficam até idade_maxima_conexao_seg (por transferência).
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
        try {
            fio_ = std::thread([this] { rodar(); });
        } catch (const std::system_error&) {
        }
    }

    void rodar() {
        std::vector<std::uint64_t> cancelar_agora;
        for (;;) {
            {
                std::lock_guard g(trava_);
                if (parar_) break;
                for (auto& p : novos_) {
                    proximo_prazo_fila_ = std::min(proximo_prazo_fila_, p.prazo);
                    fila_.push_back(std::move(p));
                }
                novos_.clear();
                for (CURLSH* c : a_liberar_) curl_share_cleanup(c);
                a_liberar_.clear();
                cancelar_agora.swap(a_cancelar_);
            }
            for (std::uint64_t numero : cancelar_agora) interromper(numero);
            cancelar_agora.clear();
            vencer_na_fila();
            while (ativas_.size() < max_simultaneas && !fila_.empty()) {
                Pedido p = std::move(fila_.front());
                fila_.pop_front();
                ativar(std::move(p));
            }
            int correndo = 0;
            curl_multi_perform(multi_, &correndo);
            int restantes = 0;
            while (CURLMsg* m = curl_multi_info_read(multi_, &restantes))
                if (m->msg == CURLMSG_DONE) concluir(m->easy_handle, m->data.result);
            if (ativas_.size() < max_simultaneas && !fila_.empty()) continue;
            curl_multi_poll(multi_, nullptr, 0, espera_ms(), nullptr);
        }
        // Saída do processo: as conexões fecham aqui, antes da limpeza do OpenSSL. Quem ainda
        // esperava uma resposta pertence a um runtime que já se foi: os seus manipuladores não
        // podem ser chamados nem destruídos, e ficam para o sistema recolher.
        for (auto& [easy, t] : ativas_) {
            curl_multi_remove_handle(multi_, easy);
            abandonar(std::move(t->concluir));
        }
        ativas_.clear();
        for (auto& p : fila_) abandonar(std::move(p.concluir));
        fila_.clear();
        std::lock_guard g(trava_);
        for (auto& p : novos_) abandonar(std::move(p.concluir));
        novos_.clear();
        for (CURLSH* c : a_liberar_) curl_share_cleanup(c);
        a_liberar_.clear();
    }

    // Um pedido cancelado por quem esperava: sai da fila ou do multi e conclui já. Um que já
    // concluiu não está mais em lugar nenhum.
    void interromper(std::uint64_t numero) {
        const ErroHttp cancelado{TipoErroHttp::outro, "cancelled by the caller", CausaErroHttp::cancelada};
        for (auto it = fila_.begin(); it != fila_.end(); ++it) {
            if (it->numero != numero) continue;
            auto concluir = std::move(it->concluir);
            fila_.erase(it);
            concluir(nucleo::falha(cancelado));
            return;
        }
        for (auto it = ativas_.begin(); it != ativas_.end(); ++it) {
            if (it->second->numero != numero) continue;
            auto t = std::move(it->second);
            ativas_.erase(it);
            curl_multi_remove_handle(multi_, t->easy);
            t->concluir(nucleo::falha(cancelado));
            return;
        }
    }

    static void abandonar(std::function<void(ResultadoHttp)> f) {
        new std::function<void(ResultadoHttp)>(std::move(f));  // de propósito, sem dono
    }

    // Quanto dormir: até 1 s, ou até o primeiro prazo de quem está na fila.
    int espera_ms() const {
        auto limite = std::chrono::milliseconds(1000);
        if (!fila_.empty()) {
            auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(proximo_prazo_fila_ -
                                                                               std::chrono::steady_clock::now());
            limite = std::clamp(falta + std::chrono::milliseconds(1), std::chrono::milliseconds(0), limite);
        }
        return static_cast<int>(limite.count());
    }

    // Quem venceu o prazo esperando a vez falha como prazo esgotado, sem ter saído.
    void vencer_na_fila() {
        const auto agora = std::chrono::steady_clock::now();
        if (fila_.empty() || agora < proximo_prazo_fila_) return;
        auto proximo = std::chrono::steady_clock::time_point::max();
        for (auto it = fila_.begin(); it != fila_.end();) {
            if (it->prazo <= agora) {
                it->concluir(nucleo::falha(ErroHttp{TipoErroHttp::tempo_esgotado, texto_venceu_na_fila, CausaErroHttp::prazo}));
                it = fila_.erase(it);
            } else {
                proximo = std::min(proximo, it->prazo);
                ++it;
            }
        }
        proximo_prazo_fila_ = proximo;
    }

    void ativar(Pedido p) {
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(p.prazo - std::chrono::steady_clock::now());
        if (falta.count() <= 0) {
            p.concluir(nucleo::falha(ErroHttp{TipoErroHttp::tempo_esgotado, texto_venceu_na_fila, CausaErroHttp::prazo}));
            return;
        }
        auto t = montar_transferencia(std::move(p), falta);
        if (!t) return;
        CURL* easy = t->easy;
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            t->concluir(nucleo::falha(ErroHttp{TipoErroHttp::outro, "could not start the transfer", CausaErroHttp::interna}));
            return;
        }
        ativas_.emplace(easy, std::move(t));
    }

    std::unique_ptr<Transferencia> montar_transferencia(Pedido p, std::chrono::milliseconds falta);

    void concluir(CURL* easy, CURLcode codigo) {
        auto it = ativas_.find(easy);
        if (it == ativas_.end()) return;
        auto t = std::move(it->second);
        ativas_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        if (t->corpo_dispensado) {
            t->concluir(RespostaHttp{static_cast<std::uint16_t>(t->status_final), {}, std::nullopt});
        } else if (codigo == CURLE_OK) {
            long status = t->status_final;
            if (status == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            t->concluir(RespostaHttp{static_cast<std::uint16_t>(status), std::move(t->corpo), std::nullopt});
        } else if (t->cabecalhos_finais) {
            auto erro = classificar(codigo, *t);
            t->concluir(RespostaHttp{static_cast<std::uint16_t>(t->status_final), std::move(t->corpo),
                                     std::move(erro)});
        } else {
            t->concluir(nucleo::falha(classificar(codigo, *t)));
        }
    }

    CURLM* multi_ = nullptr;
    std::mutex trava_;
    std::vector<Pedido> novos_;
    std::vector<CURLSH*> a_liberar_;
    std::vector<std::uint64_t> a_cancelar_;
    bool parar_ = false;
    std::atomic<std::uint64_t> proximo_numero_{1};
    // Só a thread do motor toca daqui para baixo.
    std::deque<Pedido> fila_;
    std::chrono::steady_clock::time_point proximo_prazo_fila_ = std::chrono::steady_clock::time_point::max();
    std::map<CURL*, std::unique_ptr<Transferencia>> ativas_;
    std::thread fio_;
};

std::unique_ptr<Transferencia> MotorHttp::montar_transferencia(Pedido p, std::chrono::milliseconds falta) {
    auto t = std::make_unique<Transferencia>();
    t->concluir = std::move(p.concluir);
    t->cliente = std::move(p.cliente);
    t->numero = p.numero;
    t->prazo = p.prazo;
    RequisicaoHttp& req = p.requisicao;
    t->corpo_so_em_2xx = req.corpo_so_em_2xx || static_cast<bool>(req.ao_receber_pedaco);
    if (req.limite_corpo > 0) t->limite = req.limite_corpo;
    t->ao_iniciar_corpo = std::move(req.ao_iniciar_corpo);
    t->ao_receber_pedaco = std::move(req.ao_receber_pedaco);
    t->easy = curl_easy_init();
    if (!t->easy) {
        t->concluir(nucleo::falha(ErroHttp{TipoErroHttp::outro, "could not create the transfer", CausaErroHttp::interna}));
        return nullptr;
    }
    ClienteHttp::Estado& cliente = *t->cliente;
    if (!cliente.conexoes) {
        cliente.conexoes = curl_share_init();
        if (cliente.conexoes) curl_share_setopt(cliente.conexoes, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    CURL* e = t->easy;
    if (cliente.conexoes) curl_easy_setopt(e, CURLOPT_SHARE, cliente.conexoes);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->erro);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, req.somente_https ? "https" : "http,https");
    // Um painel https nunca é seguido para http: o token e as respostas ficariam em claro.
    const bool https = nucleo::comeca_sem_caixa(req.url, "https://");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https || req.somente_https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirecionamentos);
    // Authorization só acompanha redirecionamentos no mesmo host, porta e esquema; para os
    // outros a libcurl o tira. O corpo é guardado em ao_receber_cabecalho.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // O prazo total conta desde a entrega ao motor: o tempo na fila já foi descontado.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(falta.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(falta.count()));
    // Um servidor que manda um byte de vez em quando não segura quem espera até o prazo total.
    const auto& velocidade = cliente.opcoes.velocidade_minima;
    if (velocidade.bytes_por_segundo > 0 && velocidade.duracao.count() > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(velocidade.bytes_por_segundo));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(velocidade.duracao.count()));
        t->velocidade_minima = true;
    }
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, keep_alive_seg);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, keep_alive_seg);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, idade_maxima_conexao_seg);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Só as raízes embutidas (e as extras dos testes): nem arquivo nem diretório do sistema.
    // As embutidas são estáticas e as extras vivem com o estado do cliente, que a transferência
    // segura: a libcurl não precisa copiá-las.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    std::string_view raizes = cliente.raizes_extras.empty() ? raizes_certificados_embutidas()
                                                            : std::string_view(cliente.raizes_extras);
    curl_blob blob{const_cast<char*>(raizes.data()), raizes.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

    // Sempre explícitos: com CURLOPT_PROXY vazio a libcurl não lê o ambiente por conta própria.
    auto proxy = escolher_proxy(cliente.opcoes.ambiente, req.url);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.sem_proxy.c_str());

    t->cabecalhos = curl_slist_append(t->cabecalhos, "Accept: */*");
    // Sem "Expect: 100-continue": o corpo vai junto, sem esperar o servidor.
    t->cabecalhos = curl_slist_append(t->cabecalhos, "Expect:");
    if (req.bearer) {
        std::string autorizacao = "Authorization: Bearer " + *req.bearer;
        t->cabecalhos = curl_slist_append(t->cabecalhos, autorizacao.c_str());
    }
    if (req.corpo_json) {
        t->cabecalhos = curl_slist_append(t->cabecalhos, "Content-Type: application/json");
        t->corpo_envio = std::move(*req.corpo_json);
        t->corpo_em_jogo = true;
        t->origem_original = origem_da_url(nullptr, req.url);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->cabecalhos);

    switch (req.metodo) {
        case MetodoHttp::get:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case MetodoHttp::post:
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            break;
        case MetodoHttp::patch:
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH");
            break;
    }
    if (req.metodo != MetodoHttp::get) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->corpo_envio.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->corpo_envio.size()));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, ao_receber_corpo);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, ao_receber_cabecalho);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    return t;
}

}  // namespace

ClienteHttp::Estado::~Estado() {
    // Pode cair em qualquer thread (a do motor inclusive): quem fecha as conexões é o motor.
    if (conexoes) MotorHttp::do_processo().liberar_conexoes(conexoes);
}

ClienteHttp::ClienteHttp(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}

ClienteHttp::~ClienteHttp() = default;

nucleo::Resultado<std::shared_ptr<ClienteHttp>> ClienteHttp::criar(OpcoesClienteHttp opcoes) {
    if (!MotorHttp::do_processo().pronto()) return nucleo::falha("o motor HTTP não pôde ser iniciado");
    auto estado = std::make_shared<Estado>();
    if (!opcoes.raizes_extras_pem.empty()) {
        estado->raizes_extras = std::string(raizes_certificados_embutidas());
        estado->raizes_extras.push_back('\n');
        estado->raizes_extras += opcoes.raizes_extras_pem;
    }
    estado->opcoes = std::move(opcoes);
    return std::shared_ptr<ClienteHttp>(new ClienteHttp(std::move(estado)));
}

void ClienteHttp::iniciar(std::uint64_t numero, RequisicaoHttp req, std::function<void(ResultadoHttp)> concluir) {
    const auto prazo = std::chrono::steady_clock::now() + estado_->opcoes.prazo_total;
    MotorHttp::do_processo().entregar(Pedido{numero, std::move(req), estado_, std::move(concluir), prazo});
}

std::uint64_t ClienteHttp::reservar_numero() { return MotorHttp::do_processo().novo_numero(); }

void ClienteHttp::cancelar(std::uint64_t numero) { MotorHttp::do_processo().cancelar(numero); }

namespace {

// Iniciação do envio. É um objeto nomeado (e não um lambda temporário dentro do co_await)
// porque o g++ 12 destrói cedo demais as capturas de temporários numa expressão co_await.
// O sinal de cancelamento de quem espera chega aqui (no executor dele) e vira um pedido ao motor.
struct CancelarNoMotor {
    std::uint64_t numero;
    void operator()(asio::cancellation_type tipo) const {
        if (tipo != asio::cancellation_type::none) ClienteHttp::cancelar(numero);
    }
};

struct IniciarEnvio {
    std::shared_ptr<ClienteHttp> cliente;
    void (*disparar)(ClienteHttp&, std::uint64_t, RequisicaoHttp, std::function<void(ResultadoHttp)>);

    template <class Manipulador>
    void operator()(Manipulador manipulador, RequisicaoHttp req) const {
        auto executor = asio::prefer(asio::get_associated_executor(manipulador),
                                     asio::execution::outstanding_work.tracked);
        auto slot = asio::get_associated_cancellation_slot(manipulador);
        auto guardado = std::make_shared<Manipulador>(std::move(manipulador));
        // O cancelamento fica armado antes de o pedido chegar ao motor. A conclusão é postada no
        // executor de quem espera (um strand), o mesmo em que o sinal é emitido: o slot é limpo
        // lá, antes de o manipulador rodar, sem corrida com uma emissão.
        const std::uint64_t numero = ClienteHttp::reservar_numero();
        if (slot.is_connected()) slot.template emplace<CancelarNoMotor>(CancelarNoMotor{numero});
        disparar(*cliente, numero, std::move(req), [guardado, executor, slot](ResultadoHttp r) mutable {
            asio::post(executor, [guardado, slot, r = std::move(r)]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move (*guardado)(std::move(r));
            });
        });
    }
};

}  // namespace

asio::awaitable<ResultadoHttp> ClienteHttp::enviar(RequisicaoHttp requisicao) {
    IniciarEnvio iniciacao{shared_from_this(),
                           [](ClienteHttp& c, std::uint64_t numero, RequisicaoHttp r, std::function<void(ResultadoHttp)> f) {
                               c.iniciar(numero, std::move(r), std::move(f));
                           }};
    auto resultado = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ResultadoHttp)>(
        std::move(iniciacao), asio::use_awaitable, std::move(requisicao));
    co_return resultado;
}

}  // namespace brivo::api
