#include "api/cliente_http.hpp"

#include "api/raizes_certificados.hpp"
#include "api/texto.hpp"

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace brivo::api {
namespace {

// Uma resposta do painel é um registro JSON pequeno; algo muito maior é defeito ou ataque.
constexpr std::size_t kLimiteCorpo = 16 * 1024 * 1024;
constexpr long kMaxRedirecionamentos = 10;
constexpr long kIdadeMaximaConexaoSeg = 90;
constexpr long kKeepAliveSeg = 15;

struct InicioCurl {
    InicioCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void iniciar_curl_uma_vez() { static InicioCurl inicio; }

bool comeca_com_sem_caixa(std::string_view texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() && minusculas_ascii(texto.substr(0, prefixo.size())) == prefixo;
}

struct Transferencia {
    CURL* easy = nullptr;
    curl_slist* cabecalhos = nullptr;
    std::string corpo_envio;
    std::string corpo;
    char erro[CURL_ERROR_SIZE] = {};
    long status_corrente = 0;
    bool tem_location = false;
    bool cabecalhos_finais = false;
    long status_final = 0;
    bool corpo_grande_demais = false;
    // O corpo ainda vai junto se a libcurl seguir um redirecionamento (307 e 308 o repetem;
    // 301, 302 e 303 viram GET sem corpo).
    bool corpo_em_jogo = false;
    std::string host_original;
    std::string location;
    bool recusou_outro_host = false;
    std::function<void(ResultadoHttp)> concluir;

    ~Transferencia() {
        if (easy) curl_easy_cleanup(easy);
        if (cabecalhos) curl_slist_free_all(cabecalhos);
    }
};

// O host de `url`, resolvida contra `base` quando relativa; vazio se não der para saber.
std::string host_da_url(const char* base, std::string_view url) {
    std::string host;
    CURLU* u = curl_url();
    if (!u) return host;
    const std::string alvo(url);
    if ((!base || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
        curl_url_set(u, CURLUPART_URL, alvo.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = minusculas_ascii(h);
        curl_free(h);
    }
    curl_url_cleanup(u);
    return host;
}

std::string_view aparar_cabecalho(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

size_t ao_receber_corpo(char* dados, size_t tamanho, size_t n, void* ctx) {
    auto* t = static_cast<Transferencia*>(ctx);
    const size_t total = tamanho * n;
    if (t->corpo.size() + total > kLimiteCorpo) {
        t->corpo_grande_demais = true;
        return 0;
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
        auto espaco = linha.find(' ');
        if (espaco != std::string_view::npos && linha.size() >= espaco + 4) {
            long status = 0;
            auto [p, ec] = std::from_chars(linha.data() + espaco + 1, linha.data() + espaco + 4, status);
            if (ec == std::errc{}) t->status_corrente = status;
        }
    } else if (comeca_com_sem_caixa(linha, "location:")) {
        t->tem_location = true;
        t->location = std::string(aparar_cabecalho(linha.substr(9)));
    } else if (linha == "\r\n" || linha == "\n") {
        const long s = t->status_corrente;
        const bool provisoria = s >= 100 && s < 200;
        const bool redireciona = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && t->tem_location;
        if (!provisoria && !redireciona) {
            t->cabecalhos_finais = true;
            t->status_final = s;
        } else if (redireciona && t->corpo_em_jogo) {
            if (s == 307 || s == 308) {
                // A libcurl só tira o Authorization; o corpo (senha, código, token de renovação)
                // seria repetido ao outro host. Interromper aqui vira falha de transporte.
                char* atual = nullptr;
                curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &atual);
                if (host_da_url(atual, t->location) != t->host_original) {
                    t->recusou_outro_host = true;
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

ErroHttp classificar(CURLcode codigo, Transferencia& t) {
    ErroHttp erro;
    erro.descricao = t.erro[0] ? std::string(t.erro) : std::string(curl_easy_strerror(codigo));
    if (t.corpo_grande_demais) erro.descricao = "response body too large";
    if (t.recusou_outro_host) erro.descricao = "refused to resend the request body to another host";
    long errno_so = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &errno_so);
    long codigo_tunel = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &codigo_tunel);
    if (codigo == CURLE_OPERATION_TIMEDOUT || errno_so == ETIMEDOUT) {
        erro.tipo = TipoErroHttp::tempo_esgotado;
    } else if (erro_de_conexao(codigo) || (codigo_tunel != 0 && codigo_tunel / 100 != 2)) {
        erro.tipo = TipoErroHttp::conexao;
    } else {
        erro.tipo = TipoErroHttp::outro;
    }
    return erro;
}

}  // namespace

struct ClienteHttp::Motor {
    CURLM* multi = nullptr;
    std::mutex trava;
    std::deque<std::unique_ptr<Transferencia>> novas;
    bool parar = false;
    std::map<CURL*, std::unique_ptr<Transferencia>> ativas;  // só a thread do motor toca

    ~Motor() {
        if (multi) curl_multi_cleanup(multi);
    }

    void concluir(CURL* easy, CURLcode codigo) {
        auto it = ativas.find(easy);
        if (it == ativas.end()) return;
        auto t = std::move(it->second);
        ativas.erase(it);
        curl_multi_remove_handle(multi, easy);
        if (codigo == CURLE_OK) {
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

    void rodar() {
        for (;;) {
            std::deque<std::unique_ptr<Transferencia>> entrando;
            {
                std::lock_guard g(trava);
                if (parar) break;
                entrando.swap(novas);
            }
            for (auto& t : entrando) {
                CURL* easy = t->easy;
                if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                    t->concluir(nucleo::falha(ErroHttp{TipoErroHttp::outro, "could not start the transfer"}));
                    continue;
                }
                ativas.emplace(easy, std::move(t));
            }
            int correndo = 0;
            curl_multi_perform(multi, &correndo);
            int restantes = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &restantes))
                if (m->msg == CURLMSG_DONE) concluir(m->easy_handle, m->data.result);
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Só chega aqui quando o cliente foi destruído; toda transferência em curso segura o
        // cliente, então normalmente não sobra nada. O que sobrar termina como falha.
        for (auto& [easy, t] : ativas) {
            curl_multi_remove_handle(multi, easy);
            t->concluir(nucleo::falha(ErroHttp{TipoErroHttp::outro, "client closed"}));
        }
        ativas.clear();
        std::lock_guard g(trava);
        for (auto& t : novas) t->concluir(nucleo::falha(ErroHttp{TipoErroHttp::outro, "client closed"}));
        novas.clear();
    }
};

ClienteHttp::ClienteHttp(OpcoesClienteHttp opcoes, std::shared_ptr<Motor> motor)
    : opcoes_(std::move(opcoes)), motor_(std::move(motor)) {
    raizes_pem_ = std::string(raizes_certificados_embutidas());
    if (!opcoes_.raizes_extras_pem.empty()) {
        raizes_pem_.push_back('\n');
        raizes_pem_ += opcoes_.raizes_extras_pem;
    }
}

nucleo::Resultado<std::shared_ptr<ClienteHttp>> ClienteHttp::criar(OpcoesClienteHttp opcoes) {
    iniciar_curl_uma_vez();
    auto motor = std::make_shared<Motor>();
    motor->multi = curl_multi_init();
    if (!motor->multi) return nucleo::falha("could not create the HTTP client");
    // Sem limite por host; as ociosas ficam até kIdadeMaximaConexaoSeg (por transferência).
    curl_multi_setopt(motor->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    std::shared_ptr<ClienteHttp> cliente(new ClienteHttp(std::move(opcoes), motor));
    try {
        cliente->fio_ = std::thread([motor] { motor->rodar(); });
    } catch (const std::system_error& e) {
        return nucleo::falha(std::string(e.what()));
    }
    return cliente;
}

ClienteHttp::~ClienteHttp() {
    {
        std::lock_guard g(motor_->trava);
        motor_->parar = true;
    }
    curl_multi_wakeup(motor_->multi);
    // Juntar garante que nenhuma conexão TLS é fechada depois que o processo começou a sair.
    // A última referência pode cair dentro de uma conclusão, na própria thread do motor:
    // então ela segue sozinha até o fim do laço.
    if (fio_.get_id() == std::this_thread::get_id()) fio_.detach();
    else if (fio_.joinable()) fio_.join();
}

void ClienteHttp::iniciar(RequisicaoHttp req, std::function<void(ResultadoHttp)> concluir) {
    auto t = std::make_unique<Transferencia>();
    t->concluir = std::move(concluir);
    t->easy = curl_easy_init();
    if (!t->easy) {
        t->concluir(nucleo::falha(ErroHttp{TipoErroHttp::outro, "could not create the transfer"}));
        return;
    }
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->erro);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Um painel https nunca é seguido para http: o token e as respostas ficariam em claro.
    const bool https = comeca_com_sem_caixa(req.url, "https://");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirecionamentos);
    // Authorization só acompanha redirecionamentos no mesmo host, porta e esquema; para os
    // outros a libcurl o tira. O corpo é guardado em ao_receber_cabecalho.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opcoes_.prazo_total.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opcoes_.prazo_total.count()));
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeg);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeg);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdadeMaximaConexaoSeg);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Só as raízes embutidas (e as extras dos testes): nem arquivo nem diretório do sistema.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_blob raizes{const_cast<char*>(raizes_pem_.data()), raizes_pem_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &raizes);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

    // Sempre explícitos: com CURLOPT_PROXY vazio a libcurl não lê o ambiente por conta própria.
    auto proxy = escolher_proxy(opcoes_.ambiente, req.url);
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
        t->host_original = host_da_url(nullptr, req.url);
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

    {
        std::lock_guard g(motor_->trava);
        motor_->novas.push_back(std::move(t));
    }
    curl_multi_wakeup(motor_->multi);
}

namespace {

// Iniciação do envio. É um objeto nomeado (e não um lambda temporário dentro do co_await)
// porque o g++ 12 destrói cedo demais as capturas de temporários numa expressão co_await.
struct IniciarEnvio {
    std::shared_ptr<ClienteHttp> cliente;
    void (*disparar)(ClienteHttp&, RequisicaoHttp, std::function<void(ResultadoHttp)>);

    template <class Manipulador>
    void operator()(Manipulador manipulador, RequisicaoHttp req) const {
        auto executor = asio::prefer(asio::get_associated_executor(manipulador),
                                     asio::execution::outstanding_work.tracked);
        auto guardado = std::make_shared<Manipulador>(std::move(manipulador));
        disparar(*cliente, std::move(req), [guardado, executor](ResultadoHttp r) mutable {
            asio::post(executor, [guardado, r = std::move(r)]() mutable { std::move (*guardado)(std::move(r)); });
        });
    }
};

}  // namespace

asio::awaitable<ResultadoHttp> ClienteHttp::enviar(RequisicaoHttp requisicao) {
    IniciarEnvio iniciacao{shared_from_this(), [](ClienteHttp& c, RequisicaoHttp r, std::function<void(ResultadoHttp)> f) {
                               c.iniciar(std::move(r), std::move(f));
                           }};
    auto resultado = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ResultadoHttp)>(
        std::move(iniciacao), asio::use_awaitable, std::move(requisicao));
    co_return resultado;
}

}  // namespace brivo::api
